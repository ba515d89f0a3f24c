#include "udfhost/checking_caller.h"

#include <mutex>
#include <new>
#include <span>
#include <string>

namespace udfhost {

CallOutcome CheckingCaller::call(SUdfDataBlock *block, SUdfColumn *result) {
  std::optional<CallSnapshot> snapshot;
  try {
    snapshot.emplace(*block);
  } catch (const std::bad_alloc &) {
    CallOutcome out;
    out.status = TSDB_CODE_OUT_OF_MEMORY;
    out.hostOutOfMemory = true;
    out.detail = "out of memory taking a snapshot of the arguments";
    return out;
  }
  CallOutcome out = inner_.call(block, result);
  if (out.returned()) {
    for (Violation &v : snapshot->compare(*block)) out.violations.push_back(std::move(v));
  }
  return out;
}

CallOutcome SerialCheckCaller::call(SUdfDataBlock *block, SUdfColumn *result) {
  SUdfColumnMeta meta = result->colMeta;
  CallOutcome out;
  if (exclusive_) {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    out = inner_.call(block, result);
  } else {
    out = inner_.call(block, result);
  }
  if (!out.succeeded() || !checkColumnStructure(*result).empty()) return out;
  Column serial(meta.type, meta.bytes);
  CallOutcome again;
  if (exclusive_) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    again = inner_.call(block, serial.get());
  } else {
    again = inner_.call(block, serial.get());
  }
  if (!again.succeeded()) {
    out.violations.push_back({Violation::Kind::kContract, -1,
                              "a serial call of the same block did not succeed: " +
                                  (again.returned() ? "it returned " + std::to_string(again.status) : again.detail)});
  } else if (!checkColumnStructure(*serial.get()).empty()) {
    out.violations.push_back({Violation::Kind::kContract, -1, "a serial call of the same block left a malformed result"});
  } else {
    std::vector<Violation> differ = compareResults(*result, *serial.get(), "a serial call of the same block");
    if (!differ.empty()) {
      differ.push_back({Violation::Kind::kContract, -1,
                        "a serial call of the same block gives another result: the function keeps state between "
                        "calls or is not safe to call at once; one that keeps state runs as the host calls it only "
                        "with --serial"});
    }
    for (Violation &v : differ) out.violations.push_back(std::move(v));
  }
  return out;
}

Block copyRows(const SUdfDataBlock &block, int32_t first, int32_t count) {
  std::vector<Column> columns;
  columns.reserve(static_cast<size_t>(block.numOfCols));
  for (int32_t j = 0; j < block.numOfCols; ++j) {
    const SUdfColumn &from = *block.udfCols[j];
    Column to(from.colMeta.type, from.colMeta.bytes);
    bool var = IS_VAR_DATA_TYPE(from.colMeta.type);
    for (int32_t r = first; r < first + count; ++r) {
      if (from.colMeta.type == TSDB_DATA_TYPE_NULL ||
          (var ? udfColDataIsNull_var(&from, r) : udfColDataIsNull_f(&from, r))) {
        to.appendNull();
      } else if (var) {
        const char *value = udfColDataGetData(&from, r);
        to.appendEncoded(std::string_view(value, static_cast<size_t>(udfColVarValueSize(from.colMeta.type, value))));
      } else {
        to.appendFixed(std::span<const char>(udfColDataGetData(&from, r), static_cast<size_t>(from.colMeta.bytes)));
      }
    }
    columns.push_back(std::move(to));
  }
  return Block(count, std::move(columns));
}

}  // namespace udfhost
