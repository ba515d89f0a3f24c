#include "commands/compare/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace udfrun {

double quantile(std::vector<double> &values, double q) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  q = std::clamp(q, 0.0, 1.0);
  double position = q * static_cast<double>(values.size() - 1);
  auto lowIndex = static_cast<size_t>(std::floor(position));
  double fraction = position - static_cast<double>(lowIndex);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(lowIndex), values.end());
  double low = values[lowIndex];
  if (fraction == 0 || lowIndex + 1 >= values.size()) return low;
  // The next rank is the smallest of what nth_element left above it.
  double high = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(lowIndex) + 1, values.end());
  return low + fraction * (high - low);
}

Spread spreadOf(std::vector<double> values) {
  Spread s;
  s.median = quantile(values, 0.5);
  s.p10 = quantile(values, 0.1);
  s.p90 = quantile(values, 0.9);
  return s;
}

std::optional<LinearFit> fitLine(const std::vector<double> &rows, const std::vector<double> &times) {
  if (rows.size() != times.size() || std::set<double>(rows.begin(), rows.end()).size() < 2) return std::nullopt;
  double n = static_cast<double>(rows.size());
  double meanX = 0, meanY = 0;
  for (size_t i = 0; i < rows.size(); ++i) meanX += rows[i], meanY += times[i];
  meanX /= n, meanY /= n;
  double sxx = 0, sxy = 0, syy = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    double dx = rows[i] - meanX, dy = times[i] - meanY;
    sxx += dx * dx, sxy += dx * dy, syy += dy * dy;
  }
  LinearFit fit;
  fit.perRow = sxy / sxx;
  fit.fixed = meanY - fit.perRow * meanX;
  fit.r2 = syy > 0 ? (sxy * sxy) / (sxx * syy) : 1;
  return fit;
}

size_t defaultBlockLength(size_t rounds) {
  return std::max<size_t>(1, static_cast<size_t>(std::lround(std::sqrt(static_cast<double>(rounds)))));
}

RatioInterval bootstrapRatioOfMedians(const std::vector<double> &numerator, const std::vector<double> &denominator,
                                      int resamples, uint64_t seed, size_t blockLength) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (numerator.empty() || numerator.size() != denominator.size()) return {kNaN, kNaN, kNaN};
  std::vector<double> a = numerator, b = denominator;
  RatioInterval out;
  out.ratio = quantile(a, 0.5) / quantile(b, 0.5);
  size_t n = numerator.size();
  size_t length = std::min(n, blockLength ? blockLength : defaultBlockLength(n));
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<size_t> pick(0, n - length);
  std::vector<double> ratios;
  ratios.reserve(static_cast<size_t>(std::max(resamples, 1)));
  for (int i = 0; i < resamples; ++i) {
    for (size_t k = 0; k < n;) {
      for (size_t round = pick(rng), end = round + length; round < end && k < n; ++round, ++k) {
        a[k] = numerator[round];
        b[k] = denominator[round];
      }
    }
    ratios.push_back(quantile(a, 0.5) / quantile(b, 0.5));
  }
  out.low = quantile(ratios, 0.025);
  out.high = quantile(ratios, 0.975);
  return out;
}

}  // namespace udfrun
