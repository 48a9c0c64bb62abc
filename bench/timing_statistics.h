// The statistics the timing benchmarks print: percentiles of a set of times, their spread, and the
// drift of one clock against another taken out by a least-squares line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace timing_statistics {

// The value at fraction p (0 the smallest, 1 the largest) of values sorted; 0 for none.
inline double percentileOfSorted(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto at = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(sorted.size() - 1, at)];
}

inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return percentileOfSorted(values, p);
}

inline double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// a[i] - b[i] over the shorter of the two.
inline std::vector<double> differences(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> result;
    const size_t n = std::min(a.size(), b.size());
    result.reserve(n);
    for (size_t i = 0; i < n; ++i)
        result.push_back(a[i] - b[i]);
    return result;
}

// How a set of times is spread: its percentiles, sorted once.
struct Spread {
    double min = 0, p1 = 0, median = 0, p99 = 0, max = 0;

    explicit Spread(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        min = percentileOfSorted(values, 0);
        p1 = percentileOfSorted(values, 0.01);
        median = percentileOfSorted(values, 0.5);
        p99 = percentileOfSorted(values, 0.99);
        max = percentileOfSorted(values, 1);
    }
    double whole() const { return max - min; }
    double inner() const { return p99 - p1; }  // without the outer 1 % on either side
    double upper() const { return p99 - median; }
};

// One line: "what: min .. median .. p99 .. max ms; spread S ms (p1..p99 I, p50..p99 U)".
inline void printSpread(const char* what, const std::vector<double>& ms) {
    const Spread s(ms);
    std::printf(
        "%s: min %.3f median %.3f p99 %.3f max %.3f ms; spread %.3f ms (p1..p99 %.3f, p50..p99 "
        "%.3f)\n",
        what, s.min, s.median, s.p99, s.max, s.whole(), s.inner(), s.upper());
}

// The least-squares line y = intercept + slope * x.
struct Line {
    double slope = 0;
    double intercept = 0;
};

inline Line fitLine(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = std::min(x.size(), y.size());
    if (n == 0) return {};
    double meanX = 0, meanY = 0;
    for (size_t i = 0; i < n; ++i) {
        meanX += x[i];
        meanY += y[i];
    }
    meanX /= static_cast<double>(n);
    meanY /= static_cast<double>(n);
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < n; ++i) {
        sxy += (x[i] - meanX) * (y[i] - meanY);
        sxx += (x[i] - meanX) * (x[i] - meanX);
    }
    const double slope = sxx > 0 ? sxy / sxx : 0;
    return {slope, meanY - slope * meanX};
}

// y with the line through it taken out: what is left when one clock drifts steadily against the
// other.
inline std::vector<double> residuals(const std::vector<double>& x, const std::vector<double>& y,
                                     const Line& line) {
    std::vector<double> result;
    const size_t n = std::min(x.size(), y.size());
    result.reserve(n);
    for (size_t i = 0; i < n; ++i)
        result.push_back(y[i] - line.intercept - line.slope * x[i]);
    return result;
}

}  // namespace timing_statistics
