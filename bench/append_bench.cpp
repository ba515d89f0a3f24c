// Appending values one by one: the helpers against the usual vectors.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "udfhost/column.h"

namespace {

constexpr int32_t kRows = 1000000;

void BM_AppendInt_Helpers(benchmark::State &state) {
  for (auto _ : state) {
    udfhost::Column column(TSDB_DATA_TYPE_INT, 4);
    for (int32_t i = 0; i < kRows; ++i) {
      udfColDataSet(column.get(), static_cast<uint32_t>(i), reinterpret_cast<const char *>(&i), false);
    }
    benchmark::DoNotOptimize(column->colData.fixLenCol.data);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AppendInt_Helpers)->Unit(benchmark::kMillisecond);

// std::vector<int32_t>::push_back with a validity bitmap growing beside it.
void BM_AppendInt_Vector(benchmark::State &state) {
  for (auto _ : state) {
    std::vector<int32_t> values;
    std::vector<uint8_t> validity;
    for (int32_t i = 0; i < kRows; ++i) {
      if ((i & 7) == 0) validity.push_back(0);
      validity.back() |= static_cast<uint8_t>(0x80u >> (i & 7));
      values.push_back(i);
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::DoNotOptimize(validity.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AppendInt_Vector)->Unit(benchmark::kMillisecond);

// The bare form: push_back of each value and of its flag byte, nothing else.
void BM_AppendInt_BareVector(benchmark::State &state) {
  for (auto _ : state) {
    std::vector<int32_t> values;
    std::vector<uint8_t> flags;
    for (int32_t i = 0; i < kRows; ++i) {
      values.push_back(i);
      flags.push_back(0);
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::DoNotOptimize(flags.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AppendInt_BareVector)->Unit(benchmark::kMillisecond);

// Short strings of 0 to 15 bytes, prefix included in what is stored.
std::vector<std::string> shortStrings() {
  std::vector<std::string> values;
  for (int i = 0; i < 64; ++i) {
    std::string content(i % 16, static_cast<char>('a' + i % 26));
    std::string v(2 + content.size(), '\0');
    varDataSetLen(v.data(), content.size());
    std::memcpy(varDataVal(v.data()), content.data(), content.size());
    values.push_back(v);
  }
  return values;
}

void BM_AppendVarchar_Helpers(benchmark::State &state) {
  const std::vector<std::string> values = shortStrings();
  for (auto _ : state) {
    udfhost::Column column(TSDB_DATA_TYPE_VARCHAR, 0);
    for (int32_t i = 0; i < kRows; ++i) {
      udfColDataSet(column.get(), static_cast<uint32_t>(i), values[i & 63].data(), false);
    }
    benchmark::DoNotOptimize(column->colData.varLenCol.payload);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AppendVarchar_Helpers)->Unit(benchmark::kMillisecond);

// An offsets vector and a byte payload that grow the usual way.
void BM_AppendVarchar_Vector(benchmark::State &state) {
  const std::vector<std::string> values = shortStrings();
  for (auto _ : state) {
    std::vector<int32_t> offsets;
    std::vector<char> payload;
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string &v = values[i & 63];
      offsets.push_back(static_cast<int32_t>(payload.size()));
      payload.insert(payload.end(), v.begin(), v.end());
    }
    benchmark::DoNotOptimize(offsets.data());
    benchmark::DoNotOptimize(payload.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AppendVarchar_Vector)->Unit(benchmark::kMillisecond);

}  // namespace
