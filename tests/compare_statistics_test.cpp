// What diff counts as a difference, and the statistics bench reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "commands/compare/result_compare.h"
#include "commands/compare/statistics.h"
#include "udfhost/column.h"
#include "typed_column.h"
#include "values/values.h"

namespace {

using udfrun::sameResult;

TEST(SameResult, NullsNaNsSignedZerosAndTolerance) {
  struct Case {
    const char *type;
    const char *a;  // nullptr: null
    const char *b;
    double tolerance;
    bool same;
  };
  const Case cases[] = {
      {"int", "2", "2", 0, true},
      {"int", "2", "3", 0, false},
      {"int", nullptr, "0", 0, false},  // a null and a value differ, even a zero
      {"int", "0", nullptr, 0, false},
      {"int", nullptr, nullptr, 0, true},
      {"double", "nan", "nan", 0, true},  // two NaNs do not differ
      {"double", "nan", "1", 0, false},
      {"double", "inf", "inf", 1, true},
      {"double", "inf", "-inf", 1, false},
      {"double", "1.0", "1.0000001", 0, false},
      {"double", "1.0", "1.0000001", 1e-6, true},
      {"double", "1000", "1000.001", 1e-6, true},  // relative above 1
      {"double", "1000", "1000.01", 1e-6, false},
      {"double", "-nan", "nan", 0, true},
      {"double", "0", "-0", 0, false},  // they print apart
      {"double", "-0", "-0", 0, true},
      {"double", "-0", "0", 1e-9, true},  // within a tolerance they are 0 apart
      {"float", "-0", "0", 0, false},
      {"json", "-0.0", "0.0", 0, false},
      {"float", "nan", "nan", 0, true},
      {"float", "0.5", "0.5001", 1e-3, true},
      {"json", "1.5", "1.5000001", 1e-6, true},
      {"json", "1.5", "1.5000001", 0, false},
      {"json", "{\"a\":1}", "{\"a\":1}", 0, true},
      {"json", "\"x\"", "\"y\"", 0, false},
      {"varchar(8)", "", "", 0, true},
      {"varchar(8)", "", nullptr, 0, false},  // an empty string is a value
      {"varchar(8)", "ab", "abc", 0, false},
  };
  for (const Case &c : cases) {
    udfhost::Column a = oneRowColumn(c.type, c.a), b = oneRowColumn(c.type, c.b);
    EXPECT_EQ(sameResult(*a.get(), 0, *b.get(), 0, c.tolerance), c.same)
        << c.type << " " << (c.a ? c.a : "NULL") << " vs " << (c.b ? c.b : "NULL") << " within " << c.tolerance;
  }
}

TEST(Statistics, QuantilesAndTheLine) {
  std::vector<double> v = {5, 1, 4, 2, 3};
  EXPECT_DOUBLE_EQ(udfrun::quantile(v, 0.5), 3);
  EXPECT_DOUBLE_EQ(udfrun::quantile(v, 0.1), 1.4);
  EXPECT_DOUBLE_EQ(udfrun::quantile(v, 1), 5);
  std::vector<double> empty;
  EXPECT_TRUE(std::isnan(udfrun::quantile(empty, 0.5)));

  auto fit = udfrun::fitLine({100, 1000, 4000}, {300, 2100, 8100});
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->fixed, 100, 1e-9);
  EXPECT_NEAR(fit->perRow, 2, 1e-12);
  EXPECT_NEAR(fit->r2, 1, 1e-12);
  EXPECT_FALSE(udfrun::fitLine({4096, 4096}, {1, 2}));  // one size: no line
}

TEST(Statistics, BootstrapIntervalHoldsTheTrueRatioMostOfTheTime) {
  // Rounds whose noise both sides share, as interleaving makes it, plus
  // noise of each side's own; the medians' true ratio is 3.
  std::mt19937_64 rng(7);
  std::lognormal_distribution<double> shared(0, 0.3), own(0, 0.05);
  int covered = 0;
  const int trials = 100;
  for (int t = 0; t < trials; ++t) {
    std::vector<double> fast, slow;
    for (int i = 0; i < 200; ++i) {
      double load = shared(rng);
      fast.push_back(load * own(rng));
      slow.push_back(3 * load * own(rng));
    }
    udfrun::RatioInterval ci = udfrun::bootstrapRatioOfMedians(slow, fast, 500, static_cast<uint64_t>(t));
    EXPECT_LE(ci.low, ci.ratio);
    EXPECT_GE(ci.high, ci.ratio);
    covered += ci.low <= 3 && 3 <= ci.high;
  }
  EXPECT_GE(covered, 85);  // 95% nominal, with room for a hundred trials' spread
}

TEST(Statistics, NoiseLastingManyRoundsWidensTheInterval) {
  // One side's figures drift in bursts of 50 rounds: drawn one by one, the
  // rounds hide the bursts; drawn in blocks, the interval shows them.
  std::mt19937_64 rng(3);
  std::normal_distribution<double> burst(0, 0.1), own(0, 0.01);
  std::vector<double> fast, slow;
  double level = 0;
  for (int i = 0; i < 2500; ++i) {
    if (i % 50 == 0) level = burst(rng);
    fast.push_back(1 + own(rng));
    slow.push_back(3 * (1 + level) + own(rng));
  }
  udfrun::RatioInterval one = udfrun::bootstrapRatioOfMedians(slow, fast, 500, 1, 1);
  udfrun::RatioInterval blocks = udfrun::bootstrapRatioOfMedians(slow, fast, 500, 1);
  EXPECT_EQ(one.ratio, blocks.ratio);
  EXPECT_GT(blocks.high - blocks.low, 2 * (one.high - one.low));
}

}  // namespace
