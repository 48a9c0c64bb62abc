// The loudness of a rendering second by second, and how closely two such curves follow each
// other: the Pearson correlation at lag 0 of the per-second levels in dB (floored at -60 dB,
// where silence begins). Header-only: the loudness benchmark and the render's test share it.
// For the benchmark, two more views of the same curves: the levels floored at a distance below
// each curve's own loudest second, and the RMS difference of two curves with their gain taken out.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace loudness {

inline constexpr double kSilenceDb = -60.0;

// Levels of a WAV file in windows of windowSeconds from offsetSeconds on, in dB, none below
// floorDb; empty when it cannot be read.
inline std::vector<double> windowDb(const std::string& path, double offsetSeconds,
                                    double windowSeconds, double floorDb) {
    std::vector<double> levels;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return levels;
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(file);
        return levels;
    }
    const auto skip = static_cast<sf_count_t>(offsetSeconds * info.samplerate);
    if (skip > 0 && sf_seek(file, skip, SEEK_SET) < 0) {
        sf_close(file);
        return levels;
    }
    const auto frames =
        std::max<sf_count_t>(1, static_cast<sf_count_t>(windowSeconds * info.samplerate));
    std::vector<float> second(static_cast<size_t>(frames) * info.channels);
    for (;;) {
        const sf_count_t got = sf_readf_float(file, second.data(), frames);
        if (got < frames / 2) break;  // a last part under half a window says little
        double energy = 0;
        const size_t samples = static_cast<size_t>(got) * info.channels;
        for (size_t i = 0; i < samples; ++i)
            energy += static_cast<double>(second[i]) * second[i];
        const double rms = std::sqrt(energy / static_cast<double>(samples));
        levels.push_back(std::max(floorDb, 20.0 * std::log10(rms + 1e-12)));
    }
    sf_close(file);
    return levels;
}

// Per-second levels of a WAV file from offsetSeconds on, in dB; empty when it cannot be read.
inline std::vector<double> perSecondDb(const std::string& path, double offsetSeconds = 0) {
    return windowDb(path, offsetSeconds, 1.0, kSilenceDb);
}

// The levels with silence beginning belowPeakDb under the curve's loudest level instead of at a
// fixed level: two renders of different gain then lose the same quiet passages to the floor.
inline std::vector<double> flooredBelowPeak(std::vector<double> levels, double belowPeakDb) {
    if (levels.empty()) return levels;
    const double floor = *std::max_element(levels.begin(), levels.end()) - belowPeakDb;
    for (double& level : levels)
        level = std::max(floor, level);
    return levels;
}

// How far a curve moves at all: the standard deviation of its levels, in dB.
inline double spreadDb(const std::vector<double>& levels) {
    if (levels.size() < 2) return 0;
    double mean = 0;
    for (const double level : levels)
        mean += level;
    mean /= static_cast<double>(levels.size());
    double sum = 0;
    for (const double level : levels)
        sum += (level - mean) * (level - mean);
    return std::sqrt(sum / static_cast<double>(levels.size()));
}

// How far apart two curves lie over their common length, in dB RMS, with their mean difference
// (the renders' gain) taken out; 0 under two seconds.
inline double rmsDifferenceDb(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0;
    std::vector<double> difference(n);
    for (size_t i = 0; i < n; ++i)
        difference[i] = a[i] - b[i];
    return spreadDb(difference);
}

// Pearson correlation of the two curves over their common length; 0 when either is flat or
// shorter than two seconds.
inline double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0;
    double meanA = 0;
    double meanB = 0;
    for (size_t i = 0; i < n; ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= static_cast<double>(n);
    meanB /= static_cast<double>(n);
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }
    if (aa <= 0 || bb <= 0) return 0;
    return ab / std::sqrt(aa * bb);
}

}  // namespace loudness
