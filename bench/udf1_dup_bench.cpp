// udf1_dup's row work against the helper-free kernel (the practical limit)
// and a memcpy of the same bytes (the memory floor). The row work is a call's
// time less the pause, which BM_Udf1Dup_Pause measures with a 0-row call in
// the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kernels.h"
#include "udfhost/column.h"
#include "udfhost/plugin.h"

namespace {

enum ArgType : int { kInt = 0, kVarchar = 1, kJson = 2 };

const udfhost::Plugin &plugin() {
  static const udfhost::Plugin loaded(UDF1_DUP_PATH, "udf1_dup");
  return loaded;
}

// Argument blocks are built once per shape and kept for the whole run.
const udfhost::Block &argumentBlock(int32_t rows, int args, int nullPercent, ArgType type) {
  static std::map<std::tuple<int32_t, int, int, int>, std::unique_ptr<udfhost::Block>> cache;
  auto key = std::make_tuple(rows, args, nullPercent, static_cast<int>(type));
  auto found = cache.find(key);
  if (found != cache.end()) return *found->second;

  std::vector<udfhost::Column> columns;
  uint32_t seed = 12345;
  const char four[4] = {7, 0, 0, 0};
  const std::string varchar = std::string("\x05\x00sensor", 7);
  const std::string json = std::string("\x05", 1) + std::string(8, '\x01');
  const std::string jsonNull(1, '\0');
  for (int j = 0; j < args; ++j) {
    int16_t code = type == kInt ? TSDB_DATA_TYPE_INT : type == kVarchar ? TSDB_DATA_TYPE_VARCHAR : TSDB_DATA_TYPE_JSON;
    udfhost::Column column(code, type == kInt ? 4 : 0);
    for (int32_t r = 0; r < rows; ++r) {
      seed = seed * 1103515245u + 12345u;
      // Nulls spread over the arguments so that about nullPercent of rows are null.
      bool null = nullPercent > 0 && (seed >> 8) % (100 * args) < static_cast<uint32_t>(nullPercent);
      if (type == kInt) {
        null ? column.appendNull() : column.appendFixed(four);
      } else if (type == kVarchar) {
        null ? column.appendNull() : column.appendEncoded(varchar);
      } else {
        column.appendEncoded(null ? jsonNull : json);  // a JSON null is a null row
      }
    }
    columns.push_back(std::move(column));
  }
  auto block = std::make_unique<udfhost::Block>(rows, std::move(columns));
  return *cache.emplace(key, std::move(block)).first->second;
}

void setLabels(benchmark::State &state, int32_t rows, int args, int nullPercent, ArgType type) {
  static const char *kTypes[] = {"int", "varchar", "json"};
  state.SetLabel(std::to_string(rows) + " rows/" + std::to_string(args) + " " + kTypes[type] + "/" +
                 std::to_string(nullPercent) + "% null");
  state.counters["rows"] = rows;
}

void BM_Udf1Dup_Pause(benchmark::State &state) {
  udfhost::Block block(0, {});
  for (auto _ : state) {
    udfhost::Column result(TSDB_DATA_TYPE_INT, 4);
    benchmark::DoNotOptimize(plugin().call(block.get(), result.get()));
  }
}
BENCHMARK(BM_Udf1Dup_Pause)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Udf1Dup_Call(benchmark::State &state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  const int args = static_cast<int>(state.range(1));
  const int nullPercent = static_cast<int>(state.range(2));
  const ArgType type = static_cast<ArgType>(state.range(3));
  const udfhost::Block &block = argumentBlock(rows, args, nullPercent, type);
  {
    // The kernel must produce the same result, or the comparison means nothing.
    udfhost::Column viaUdf(TSDB_DATA_TYPE_INT, 4), viaKernel(TSDB_DATA_TYPE_INT, 4);
    plugin().call(const_cast<SUdfDataBlock *>(block.get()), viaUdf.get());
    bench::helperFreeDup(*block.get(), *viaKernel.get());
    if (!bench::sameResult(*viaUdf.get(), *viaKernel.get())) {
      state.SkipWithError("the helper-free kernel's result differs from udf1_dup's");
      return;
    }
  }
  for (auto _ : state) {
    udfhost::Column result(TSDB_DATA_TYPE_INT, 4);
    benchmark::DoNotOptimize(plugin().call(const_cast<SUdfDataBlock *>(block.get()), result.get()));
  }
  setLabels(state, rows, args, nullPercent, type);
}

void BM_Udf1Dup_Kernel(benchmark::State &state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  const int args = static_cast<int>(state.range(1));
  const int nullPercent = static_cast<int>(state.range(2));
  const ArgType type = static_cast<ArgType>(state.range(3));
  const udfhost::Block &block = argumentBlock(rows, args, nullPercent, type);
  for (auto _ : state) {
    udfhost::Column result(TSDB_DATA_TYPE_INT, 4);
    bench::helperFreeDup(*block.get(), *result.get());
    benchmark::DoNotOptimize(result->colData.fixLenCol.data);
  }
  setLabels(state, rows, args, nullPercent, type);
}

// Copies as many bytes as the result's bitmap and data hold into buffers
// allocated once.
void BM_Udf1Dup_Memcpy(benchmark::State &state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  const int32_t capacity = bench::grownCapacity(rows);
  const size_t bytes = BitmapLen(capacity) + static_cast<size_t>(capacity) * 4;
  std::vector<char> source(bytes, 2), target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  setLabels(state, rows, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
            static_cast<ArgType>(state.range(3)));
}

void shapes(benchmark::internal::Benchmark *b) {
  for (int type : {kInt, kVarchar, kJson})
    for (int64_t rows : {4096, 1000000, 10000000})
      for (int args : {1, 4})
        for (int nulls : {0, 10}) b->Args({rows, args, nulls, type});
}

BENCHMARK(BM_Udf1Dup_Call)->Apply(shapes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Udf1Dup_Kernel)->Apply(shapes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Udf1Dup_Memcpy)->Apply(shapes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
