// udf1_dup's row work against the helper-free kernel (the practical limit)
// and a memcpy of the same bytes (the memory floor). The row work is a call's
// time less the pause, measured with a 0-row call in the same iterations.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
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

// A warmed-up server's allocator for the udf1_dup figures: freed memory stays
// in the heap and is reused, so growth costs what realloc costs there, not
// fresh page faults on every call (which would swamp the row work of large
// blocks). The append benchmarks keep the allocator's defaults.
class WarmAllocator {
 public:
  WarmAllocator() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  ~WarmAllocator() {
    mallopt(M_MMAP_MAX, 65536);  // glibc's default
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  }
};

// The fastest of many timings: the pause varies by tens of microseconds from
// call to call, and the minimum of a call less the minimum of the pause is
// the steadiest row-work figure.
class MinTimer {
 public:
  void start() { start_ = std::chrono::steady_clock::now(); }
  void stop() {
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_).count();
    if (us < min_) min_ = us;
  }
  double min() const { return min_; }

 private:
  std::chrono::steady_clock::time_point start_;
  double min_ = 1e300;
};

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

// One shape, every figure in the same iterations so that all of them see
// the same load on a shared machine: a 0-row call (the pause), the call, the
// kernel and the memcpy, each as its fastest iteration.
void BM_Udf1Dup(benchmark::State &state) {
  WarmAllocator warm;
  const int32_t rows = static_cast<int32_t>(state.range(0));
  const int args = static_cast<int>(state.range(1));
  const int nullPercent = static_cast<int>(state.range(2));
  const ArgType type = static_cast<ArgType>(state.range(3));
  const udfhost::Block &block = argumentBlock(rows, args, nullPercent, type);
  SUdfDataBlock *raw = const_cast<SUdfDataBlock *>(block.get());
  {
    // The kernel must produce the same result, or the comparison means nothing.
    udfhost::Column viaUdf(TSDB_DATA_TYPE_INT, 4), viaKernel(TSDB_DATA_TYPE_INT, 4);
    plugin().call(raw, viaUdf.get());
    bench::helperFreeDup(*block.get(), *viaKernel.get());
    if (!bench::sameResult(*viaUdf.get(), *viaKernel.get())) {
      state.SkipWithError("the helper-free kernel's result differs from udf1_dup's");
      return;
    }
  }
  const int32_t capacity = bench::grownCapacity(rows);
  const size_t bytes = BitmapLen(capacity) + static_cast<size_t>(capacity) * 4;
  std::vector<char> source(bytes, 2), target(bytes);
  udfhost::Block empty(0, {});

  MinTimer pause, call, kernel, copy;
  for (auto _ : state) {
    {
      udfhost::Column result(TSDB_DATA_TYPE_INT, 4);
      pause.start();
      benchmark::DoNotOptimize(plugin().call(empty.get(), result.get()));
      pause.stop();
    }
    {
      udfhost::Column result(TSDB_DATA_TYPE_INT, 4);
      call.start();
      benchmark::DoNotOptimize(plugin().call(raw, result.get()));
      call.stop();
    }
    {
      udfhost::Column result(TSDB_DATA_TYPE_INT, 4);
      kernel.start();
      bench::helperFreeDup(*block.get(), *result.get());
      benchmark::DoNotOptimize(result->colData.fixLenCol.data);
      kernel.stop();
    }
    copy.start();
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
    copy.stop();
  }
  state.counters["pause_us"] = pause.min();
  state.counters["call_us"] = call.min();
  state.counters["kernel_us"] = kernel.min();
  state.counters["memcpy_us"] = copy.min();
  static const char *kTypes[] = {"int", "varchar", "json"};
  state.SetLabel(std::to_string(rows) + " rows/" + std::to_string(args) + " " + kTypes[type] + "/" +
                 std::to_string(nullPercent) + "% null");
}

void shapes(benchmark::internal::Benchmark *b) {
  for (int type : {kInt, kVarchar, kJson})
    for (int64_t rows : {4096, 1000000, 10000000})
      for (int args : {1, 4})
        for (int nulls : {0, 10}) b->Args({rows, args, nulls, type});
}

BENCHMARK(BM_Udf1Dup)->Apply(shapes)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);

}  // namespace
