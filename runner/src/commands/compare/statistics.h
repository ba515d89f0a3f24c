// The figures udfrun bench reports: quantiles of call times, a straight-line
// fit of time against rows, and a bootstrap interval for the ratio of two
// builds' medians.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace udfrun {

// The q-quantile (0 <= q <= 1) of `values`, interpolated between the two
// nearest ranks; reorders `values`. NaN when empty.
double quantile(std::vector<double> &values, double q);

struct Spread {
  double median = 0, p10 = 0, p90 = 0;
};
Spread spreadOf(std::vector<double> values);

// time = fixed + perRow × rows, least squares over (rows, time) points.
struct LinearFit {
  double fixed = 0;   // per call
  double perRow = 0;
  double r2 = 0;      // share of the variance the line explains
};
// Nothing when the points hold fewer than two distinct row counts.
std::optional<LinearFit> fitLine(const std::vector<double> &rows, const std::vector<double> &times);

// A ratio and its 95% interval.
struct RatioInterval {
  double ratio = 0, low = 0, high = 0;
};

// The ratio median(numerator) / median(denominator) over paired rounds (one
// figure of each side per round, in the order measured), with a percentile
// bootstrap interval: a moving-block bootstrap, which draws runs of
// `blockLength` consecutive rounds with replacement (both sides of a round
// together), so that noise lasting many rounds -- a burst of load, a clock
// that changes speed -- widens the interval as independent draws would not.
// blockLength 0 takes the square root of the rounds; 1 draws rounds one by
// one. Deterministic for a seed. Empty or unequal inputs give NaN.
RatioInterval bootstrapRatioOfMedians(const std::vector<double> &numerator, const std::vector<double> &denominator,
                                      int resamples = 2000, uint64_t seed = 1, size_t blockLength = 0);

// The block length bootstrapRatioOfMedians takes for `rounds` rounds when
// given 0.
size_t defaultBlockLength(size_t rounds);

}  // namespace udfrun
