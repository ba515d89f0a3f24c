// Allocation-failure sweeps: a fixed workload, run once to count its
// realloc() calls, then once for every k with the k-th call failing. Every
// run must report a failure, leave the columns consistent, leak nothing
// (the sanitizers and valgrind check that at exit) and recover on a clean
// retry.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "failing_realloc.h"
#include "udfhost/checker.h"
#include "udfhost/column.h"
#include "udfhost/plugin.h"
#include "values.h"

namespace {

using udfhost::Block;
using udfhost::Column;

void expectStructureIntact(const Column &c, int64_t k) {
  for (const udfhost::Violation &v : udfhost::checkColumnStructure(*c.get())) {
    ADD_FAILURE() << "failing realloc " << k << ", row " << v.row << ": " << v.message;
  }
}

// Drives one column through helper calls; returns whether every call succeeded.
using Workload = std::function<bool(Column &)>;

bool fixedWorkload(Column &c) {
  bool ok = true;
  const char value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (uint32_t r = 0; r < 300; ++r) {
    if (r % 5 == 0) {
      udfColDataSetNull(c.get(), static_cast<int32_t>(r));
      ok &= c->colData.rowsAlloc > static_cast<int32_t>(r);
    } else {
      ok &= udfColDataSet(c.get(), r, value, false) == TSDB_CODE_SUCCESS;
    }
  }
  return ok;
}

bool varWorkload(Column &c) {
  bool ok = true;
  for (uint32_t r = 0; r < 300; ++r) {
    if (r % 7 == 0) {
      udfColDataSetNull(c.get(), static_cast<int32_t>(r));
      ok &= c->colData.rowsAlloc > static_cast<int32_t>(r);
      continue;
    }
    std::string value = c->colMeta.type == TSDB_DATA_TYPE_JSON ? jsonString(std::string(r % 13, 'j'))
                                                               : varValue(std::string(r % 17, 'v'));
    ok &= udfColDataSet(c.get(), r, value.data(), false) == TSDB_CODE_SUCCESS;
  }
  return ok;
}

struct HelperSweep {
  const char *name;
  int16_t type;
  int32_t bytes;
  Workload workload;
};

TEST(AllocSweep, EveryFailurePointOfTheHelpersIsReportedAndRecoverable) {
  const HelperSweep sweeps[] = {
      {"int", TSDB_DATA_TYPE_INT, 4, fixedWorkload},
      {"bigint", TSDB_DATA_TYPE_BIGINT, 8, fixedWorkload},
      {"null", TSDB_DATA_TYPE_NULL, 0, fixedWorkload},
      {"varchar", TSDB_DATA_TYPE_VARCHAR, 0, varWorkload},
      {"json", TSDB_DATA_TYPE_JSON, 0, varWorkload},
  };
  int64_t swept = 0;
  for (const HelperSweep &s : sweeps) {
    Column reference(s.type, s.bytes);
    failing_realloc::resetCalls();
    ASSERT_TRUE(s.workload(reference)) << s.name;
    const int64_t total = failing_realloc::calls();
    ASSERT_GT(total, 3) << s.name;
    for (int64_t k = 1; k <= total; ++k) {
      Column c(s.type, s.bytes);
      bool ok;
      {
        failing_realloc::FailNthScope fail(k);
        ok = s.workload(c);
      }
      EXPECT_FALSE(ok) << s.name << ": failing realloc " << k << " was reported as success";
      expectStructureIntact(c, k);
      // A clean retry over the same column completes it.
      EXPECT_TRUE(s.workload(c)) << s.name << ": no recovery after failing realloc " << k;
      expectStructureIntact(c, k);
      EXPECT_EQ(c->colData.numOfRows, 300);
      for (int32_t r = 0; r < 300; ++r) {
        ASSERT_EQ(udfColDataIsNull(c.get(), r), udfColDataIsNull(reference.get(), r)) << s.name << " row " << r;
      }
      ++swept;
    }
  }
  std::printf("swept %lld helper failure points\n", static_cast<long long>(swept));
}

TEST(AllocSweep, EveryFailurePointOfTheUdfIsReportedAndRecoverable) {
  const udfhost::Plugin plugin(UDF1_DUP_PATH, "udf1_dup");
  std::vector<Column> cols;
  Column ints(TSDB_DATA_TYPE_INT, 4);
  Column text(TSDB_DATA_TYPE_VARCHAR, 0);
  const char four[4] = {1, 0, 0, 0};
  for (int r = 0; r < 500; ++r) {
    r % 9 == 4 ? ints.appendNull() : ints.appendFixed(four);
    r % 11 == 3 ? text.appendNull() : text.appendEncoded(varValue("t"));
  }
  cols.push_back(std::move(ints));
  cols.push_back(std::move(text));
  Block block(500, std::move(cols));

  for (int16_t resultType : {TSDB_DATA_TYPE_INT, TSDB_DATA_TYPE_VARCHAR}) {
    int32_t bytes = resultType == TSDB_DATA_TYPE_INT ? 4 : 0;
    Column reference(resultType, bytes);
    failing_realloc::resetCalls();
    ASSERT_EQ(plugin.call(block.get(), reference.get()), TSDB_CODE_SUCCESS);
    const int64_t total = failing_realloc::calls();
    ASSERT_GT(total, 3);
    for (int64_t k = 1; k <= total; ++k) {
      Column result(resultType, bytes);
      int32_t code;
      {
        failing_realloc::FailNthScope fail(k);
        code = plugin.call(block.get(), result.get());
      }
      EXPECT_LT(code, 0) << "failing realloc " << k;
      expectStructureIntact(result, k);
      ASSERT_EQ(plugin.call(block.get(), result.get()), TSDB_CODE_SUCCESS) << "no recovery after " << k;
      for (const udfhost::Violation &v : udfhost::checkScalarResult(*block.get(), *result.get(), udfhost::ResultBefore(*result.get()), true, true)) {
        ADD_FAILURE() << "after failing realloc " << k << ", row " << v.row << ": " << v.message;
      }
    }
    std::printf("swept %lld udf1_dup failure points (result type %d)\n", static_cast<long long>(total), resultType);
  }
}

}  // namespace
