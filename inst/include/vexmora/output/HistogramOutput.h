// Histogram collector: for every output time and recorded species one
// adaptive histogram of the population over the realizations.  A histogram
// has a fixed number of bins; its bin width is a power of two (it starts at 1
// and only doubles) and its lower bound a whole multiple of the width, so the
// edges of every earlier layout fall on edges of the current one.  A value
// outside the range widens the layout until the occupied bins and the value
// fit; counts move into the bins that contain them, so no count is ever
// split.  The same property makes merging two histograms exact.
#ifndef VEXMORA_OUTPUT_HISTOGRAMOUTPUT_H
#define VEXMORA_OUTPUT_HISTOGRAMOUTPUT_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/platform/NumberText.h"
#include "vexmora/output/TextFile.h"

namespace vexmora {

// A count as histogram files print it: a collector's count as it is, a
// count held as a double (pooled in R) in full digits.
inline void writeHistogramCount(std::ostream& out, unsigned int count) { out << count; }
inline void writeHistogramCount(std::ostream& out, double count) { out << exactText(count); }

// The three lines of a histogram file: label, output time, species and time
// index; the layout (lower and upper bound, bin width, bins, inverse width);
// the counts, each followed by a tab.  Whole numbers in full, other doubles
// in digits that read back exactly.
template <typename CountType>
void writeHistogramText(std::ostream& out, const std::string& label, double time, std::uint64_t speciesIndex,
                        std::uint64_t timeIndex, double lowerBound, double upperBound, double binWidth,
                        std::uint64_t numberOfBins, double inverseBinWidth, const CountType* counts,
                        std::size_t countsSize) {
    out << label << "\t" << exactText(time) << "\t" << speciesIndex << "\t" << timeIndex << "\n";
    out << exactText(lowerBound) << "\t" << exactText(upperBound) << "\t" << exactText(binWidth) << "\t"
        << numberOfBins << "\t" << exactText(inverseBinWidth) << "\n";
    for (std::size_t b = 0; b < countsSize; ++b) {
        writeHistogramCount(out, counts[b]);
        out << "\t";
    }
    out << "\n";
}

// ---- layouts -----------------------------------------------------------------
// The layout arithmetic of every histogram, on plain count arrays of any count
// type (a collector's unsigned counts, the host's pooled double counts), so
// that collectors, run merges and the host's merges of finished results lay
// histograms out alike.  A layout of `bins` bins is its lower bound and bin
// width; its upper bound is lower + bins * width.

// first and last bin with a non-zero count; false when all are empty
template <typename CountType>
bool occupiedBins(const CountType* counts, std::size_t bins, std::size_t& first, std::size_t& last) {
    std::size_t b = 0;
    while (b < bins && counts[b] == 0) ++b;
    if (b == bins) return false;
    first = b;
    last = bins - 1;
    while (counts[last] == 0) --last;
    return true;
}

// The smallest width w = startWidth * 2^k whose aligned range
// [L, L + bins * w), L = floor(newLower / w) * w, reaches newUpper.
inline void chooseHistogramLayout(double newLower, double newUpper, double startWidth, std::size_t bins, double& L,
                                  double& w, double& U) {
    const double n = static_cast<double>(bins);
    w = startWidth;
    L = std::floor(newLower / w) * w;
    U = L + n * w;
    while (newUpper > U) {
        w *= 2.0;
        L = std::floor(newLower / w) * w;
        U = L + n * w;
    }
}

// Adds the counts of `source` (layout lower, width) into `counts`, laid out
// as [L, U) in bins of width w: every occupied bin moves whole into the bin
// that holds its lower edge.  False when an occupied bin lies outside.
template <typename CountType>
bool addHistogramCounts(const CountType* source, std::size_t bins, double lower, double width, double L, double w,
                        double U, CountType* counts) {
    const double inverse = 1.0 / w;
    for (std::size_t b = 0; b < bins; ++b) {
        const CountType c = source[b];
        if (c == 0) continue;
        const double edge = static_cast<double>(b) * width + lower;
        if (L > edge || edge >= U) return false;
        const std::size_t bin = static_cast<std::size_t>((edge - L) * inverse);
        if (bin >= bins) return false;
        counts[bin] += c;
    }
    return true;
}

// Adds histogram b to histogram a exactly (both of `bins` bins): both layouts
// are widened to one common layout (the larger width, doubled until one
// aligned range covers the occupied bins of both) and the counts added.  An
// empty b merges as a no-op; an empty a takes over b's layout and counts.
// `scratch` is working space.  False when a count would fall outside the
// common layout (a broken layout); a is then unchanged.
template <typename CountType>
bool mergeHistogramCounts(double& lowerA, double& widthA, CountType* countsA, double lowerB, double widthB,
                          const CountType* countsB, std::size_t bins, std::vector<CountType>& scratch) {
    std::size_t firstB = 0, lastB = 0, firstA = 0, lastA = 0;
    if (!occupiedBins(countsB, bins, firstB, lastB)) return true;
    if (!occupiedBins(countsA, bins, firstA, lastA)) {
        lowerA = lowerB;
        widthA = widthB;
        std::copy(countsB, countsB + bins, countsA);
        return true;
    }
    const double newLower = std::min(lowerA + static_cast<double>(firstA) * widthA,
                                     lowerB + static_cast<double>(firstB) * widthB);
    const double newUpper = std::max(lowerA + static_cast<double>(lastA + 1) * widthA,
                                     lowerB + static_cast<double>(lastB + 1) * widthB);
    double L, w, U;
    chooseHistogramLayout(newLower, newUpper, std::max(widthA, widthB), bins, L, w, U);
    scratch.assign(bins, CountType(0));
    if (!addHistogramCounts(countsA, bins, lowerA, widthA, L, w, U, scratch.data()) ||
        !addHistogramCounts(countsB, bins, lowerB, widthB, L, w, U, scratch.data()))
        return false;
    std::copy(scratch.begin(), scratch.end(), countsA);
    lowerA = L;
    widthA = w;
    return true;
}

// A layout of width 1 that fits into [0, bins) is moved to lower bound 0,
// where one collector that saw every value would have kept it; merging puts
// such a layout at its first occupied bin instead.  After this the layout
// depends only on the values counted, not on how they were split.  True when
// the layout moved.
template <typename CountType>
bool normaliseHistogramLayout(double& lower, double width, CountType* counts, std::size_t bins) {
    if (width != 1.0 || lower == 0.0) return false;
    std::size_t last = bins;
    while (last > 0 && counts[last - 1] == 0) --last;
    if (last == 0) return false;
    if (lower + static_cast<double>(last) > static_cast<double>(bins)) return false;
    const std::size_t s = static_cast<std::size_t>(lower);
    for (std::size_t b = last; b-- > 0;) {
        counts[b + s] = counts[b];
        counts[b] = 0;
    }
    lower = 0.0;
    return true;
}

template <typename ValueType>
class HistogramSingle {
public:
    HistogramSingle(std::size_t bins, std::size_t time, std::size_t species)
        : lowerBound(0.0), upperBound(static_cast<double>(bins)), binWidth(1.0), inverseBinWidth(1.0),
          numberOfBins(bins), timeIndex(time), speciesIndex(species) {
        if (bins == 0) {
            console() << "Vexmora ERROR (HistogramSingle::HistogramSingle): requires bin size greater than 0\n";
            fatal(ErrorKind::settings);
        }
        binCounts.assign(bins, 0u);
    }

    // Counts one value, widening the layout first when the value lies
    // outside [lowerBound, upperBound).
    void accumulate(ValueType value) {
        const double v = static_cast<double>(value);
        if (v < 0.0) {
            console() << "Vexmora ERROR (HistogramSingle::accumulate) requires population to be non-negative \n";
            fatal();
        }
        if (!std::isfinite(v)) {
            console() << "Vexmora ERROR (HistogramSingle::accumulate): requires population to be finite\n";
            fatal();
        }
        if (!(lowerBound <= v && v < upperBound)) {
            std::size_t first = 0, last = 0;
            const bool occupied = occupiedBins(first, last);
            double newLower = v;
            double newUpper = v + 0.5;
            if (v > lowerBound) {
                // above the range: keep everything from the first occupied bin
                if (occupied) newLower = lowerBound + static_cast<double>(first) * binWidth;
            } else if (occupied && upperBound > v + 0.5) {
                // below the range: keep everything up to the last occupied bin
                newUpper = std::max(v + 0.5, lowerBound + static_cast<double>(last + 1) * binWidth);
            }
            // beyond 2^53 adding 0.5 changes nothing; the range must still
            // end above the value
            if (!(newUpper > v)) newUpper = std::nextafter(v, std::numeric_limits<double>::infinity());
            rebuild(newLower, newUpper);
        }
        std::size_t bin = static_cast<std::size_t>((v - lowerBound) * inverseBinWidth);
        // v < upperBound, so only rounding could point past the last bin
        if (bin >= numberOfBins) bin = numberOfBins - 1;
        ++binCounts[bin];
    }

    // Widens the layout to cover [newLower, newUpper): the width doubles
    // (from the current one) until one aligned range of numberOfBins bins
    // covers it; the counts move to the bins containing their old bins.
    void rebuild(double newLower, double newUpper) {
        if (!(newLower >= 0.0) || !(newLower < newUpper) || !std::isfinite(newUpper)) {
            console() << "Vexmora ERROR (HistogramSingle::rebuild): invalid population counts\n";
            fatal();
        }
        double L, w, U;
        chooseHistogramLayout(newLower, newUpper, binWidth, binCounts.size(), L, w, U);
        std::vector<unsigned int> counts(numberOfBins, 0u);
        if (!addHistogramCounts(binCounts.data(), binCounts.size(), lowerBound, binWidth, L, w, U, counts.data())) {
            console() << "Vexmora ERROR (HistogramSingle::rebuild): invalid new upper and/or lower bound\n";
            fatal();
        }
        commit(L, w, U, counts);
    }

    // Adds the counts of `other` (same number of bins) exactly: both layouts
    // are widened to one common layout (the larger width, doubled until one
    // aligned range covers the occupied bins of both) and the counts added.
    // An empty histogram merges as a no-op; merging into an empty histogram
    // takes over the other's layout.
    void merge(const HistogramSingle& other) {
        if (other.numberOfBins != numberOfBins) {
            console() << "Vexmora ERROR (HistogramSingle::merge): histograms with different numbers of bins cannot "
                         "be merged\n";
            fatal();
        }
        double lower = lowerBound, width = binWidth;
        std::vector<unsigned int> scratch;
        if (!mergeHistogramCounts(lower, width, binCounts.data(), other.lowerBound, other.binWidth,
                                  other.binCounts.data(), binCounts.size(), scratch)) {
            console() << "Vexmora ERROR (HistogramSingle::merge): invalid new upper and/or lower bound\n";
            fatal();
        }
        commit(lower, width, lower + static_cast<double>(numberOfBins) * width);
    }

    // See normaliseHistogramLayout.
    void normaliseLayout() {
        double lower = lowerBound;
        if (normaliseHistogramLayout(lower, binWidth, binCounts.data(), binCounts.size()))
            commit(lower, binWidth, static_cast<double>(numberOfBins));
    }

    // Three lines: label, output time, species and time index; the layout;
    // the counts.
    void writeToFile(std::string label, std::string filename, const std::vector<double>& outputTimes) const {
        writeTextFile(filename, false,
                      "Vexmora ERROR (HistogramSingle::writeToFile): Unable to open output file \"" + filename + "\".\n",
                      "Vexmora ERROR (HistogramSingle::writeToFile): error writing data to output file.\n",
                      [&](std::ostream& out) {
                          writeHistogramText(out, label, outputTimes.at(timeIndex), speciesIndex, timeIndex,
                                             lowerBound, upperBound, binWidth, numberOfBins, inverseBinWidth,
                                             binCounts.data(), binCounts.size());
                      });
    }

    double lowerBound;
    double upperBound;
    double binWidth;
    double inverseBinWidth;
    std::uint64_t numberOfBins;
    std::uint64_t timeIndex;
    std::uint64_t speciesIndex;
    std::vector<unsigned int> binCounts;

private:
    bool occupiedBins(std::size_t& first, std::size_t& last) const {
        return vexmora::occupiedBins(binCounts.data(), binCounts.size(), first, last);
    }

    void commit(double L, double w, double U) {
        lowerBound = L;
        binWidth = w;
        inverseBinWidth = 1.0 / w;
        upperBound = U;
    }

    void commit(double L, double w, double U, const std::vector<unsigned int>& counts) {
        commit(L, w, U);
        binCounts = counts;
    }
};

template <typename PopulationVectorType>
class HistogramOutput {
public:
    HistogramOutput()
        : numberOfIntervals(0), numberOfBins(0), numberOfRealizations(0), keepAllSpecies(true), numberOfSpecies(0) {}
    HistogramOutput(const HistogramOutput&) = default;
    HistogramOutput(HistogramOutput&&) = default;
    HistogramOutput& operator=(const HistogramOutput&) = default;
    HistogramOutput& operator=(HistogramOutput&&) = default;

    // Output times must be finite, the first not negative, strictly
    // increasing.  An empty list means "not set yet".
    void setOutputTimes(std::vector<double> times) {
        for (double t : times) {
            if (!std::isfinite(t)) {
                console() << "Vexmora ERROR (HistogramOutput::setOutputTimes): output times must be finite\n";
                fatal(ErrorKind::settings);
            }
        }
        if (!times.empty() && times[0] < 0.0) {
            console() << "Vexmora ERROR (HistogramOutput::setOutputTimes): negative initial time\n";
            fatal(ErrorKind::settings);
        }
        for (std::size_t i = 1; i < times.size(); ++i) {
            if (times[i] <= times[i - 1]) {
                console() << "Vexmora ERROR (HistogramOutput::setOutputTimes): outputTimes not monotonically "
                             "increasing\n";
                fatal(ErrorKind::settings);
            }
        }
        outputTimes = times;
        numberOfIntervals = outputTimes.size();
    }

    // Declares the realizations, fixes the number of recorded species and
    // creates one empty histogram per output time and species (replacing
    // any histograms of an earlier initialize).
    bool initialize(std::size_t realizations, double /*startTime*/, double endTime,
                            PopulationVectorType& initialPopulation) {
        if (numberOfRealizations != 0 && numberOfRealizations != realizations) {
            console() << "Vexmora MESSAGE (HistogramOutput::initialize): the number of realizations differ from the "
                         "previously declared value\n";
        } else if (numberOfRealizations == 0) {
            numberOfRealizations = realizations;
        }
        if (numberOfSpecies == 0) numberOfSpecies = keepAllSpecies ? initialPopulation.size() : speciesSubset.size();
        if (numberOfBins == 0) {
            console() << "Vexmora ERROR (HistogramOutput::initialize): number of bins must be greater than 0\n";
            fatal(ErrorKind::settings);
        }
        if (outputTimes.empty()) setOutputTimes(std::vector<double>(1, endTime));
        histograms.clear();
        histograms.reserve(outputTimes.size() * numberOfSpecies);
        for (std::size_t i = 0; i < outputTimes.size(); ++i)
            for (std::size_t j = 0; j < numberOfSpecies; ++j)
                histograms.push_back(HistogramSingle<double>(numberOfBins, i, j));
        if (histograms.empty()) {
            console() << "Vexmora ERROR (HistogramOutput::initialize): histograms have not been initialized\n";
            fatal();
        }
        return true;
    }

    // Counts every recorded value of `state` into the histograms of output
    // time `interval`.
    void record(std::size_t /*realization*/, std::size_t interval, const PopulationVectorType& state) {
        if (interval >= numberOfIntervals) {
            console() << "Vexmora ERROR (HistogramOutput::record): interval index out of bound\n";
            fatal();
        }
        const std::size_t first = interval * numberOfSpecies;
        if (first + numberOfSpecies > histograms.size()) {
            console() << "Vexmora ERROR (HistogramOutput::record): histogram index out of bound\n";
            fatal();
        }
        bool inside = true;
        if (keepAllSpecies) {
            inside = numberOfSpecies <= state.size();
        } else {
            for (std::size_t j = 0; j < numberOfSpecies && inside; ++j)
                inside = j < speciesSubset.size() && speciesSubset[j] < state.size();
        }
        if (!inside) {
            console() << "Vexmora ERROR (HistogramOutput::record): species index out of bound\n";
            fatal();
        }
        for (std::size_t j = 0; j < numberOfSpecies; ++j)
            histograms[first + j].accumulate(state[keepAllSpecies ? j : speciesSubset[j]]);
    }

    // Adds the histograms of `other` exactly (see HistogramSingle::merge).
    // A collector without histograms merges as a no-op; merging into one
    // without histograms takes over the other's.  Realization counts add up.
    void merge(const HistogramOutput& other) {
        const std::uint64_t realizations = numberOfRealizations + other.numberOfRealizations;
        if (other.histograms.empty()) {
            numberOfRealizations = realizations;
            return;
        }
        if (histograms.empty()) {
            *this = other;
            numberOfRealizations = realizations;
            return;
        }
        const std::size_t count = numberOfIntervals * numberOfSpecies;
        if (other.numberOfSpecies != numberOfSpecies || other.outputTimes != outputTimes ||
            other.histograms.size() < count || histograms.size() < count) {
            console() << "Vexmora ERROR (HistogramOutput::merge): histograms of different output times or species "
                         "cannot be merged\n";
            fatal();
        }
        for (std::size_t p = 0; p < count; ++p) histograms[p].merge(other.histograms[p]);
        numberOfRealizations = realizations;
    }

    // One file per species position j and output-time index i, named
    // prefix + "_" + j + "_" + i + suffix.
    void writeHistogramsToFile(std::string prefix, std::string suffix, std::vector<std::string> labels) {
        if (labels.size() < numberOfSpecies) {
            console() << "Vexmora ERROR (HistogramOutput::writeHistogramsToFile): fewer labels than species\n";
            fatal();
        }
        if (histograms.size() < numberOfIntervals * numberOfSpecies) {
            console() << "Vexmora ERROR (HistogramOutput::writeHistogramsToFile): histogram index out of bound\n";
            fatal();
        }
        for (std::size_t i = 0; i < numberOfIntervals; ++i) {
            for (std::size_t j = 0; j < numberOfSpecies; ++j) {
                const std::string filename = prefix + "_" + std::to_string(j) + "_" + std::to_string(i) + suffix;
                histograms[i * numberOfSpecies + j].writeToFile(labels[j], filename, outputTimes);
            }
        }
    }

    std::uint64_t numberOfIntervals;
    std::uint64_t numberOfBins;
    std::uint64_t numberOfRealizations;
    bool keepAllSpecies;
    std::vector<std::size_t> speciesSubset;
    std::uint64_t numberOfSpecies;
    std::vector<double> outputTimes;
    std::vector<HistogramSingle<double> > histograms;
};

}  // namespace vexmora

#endif
