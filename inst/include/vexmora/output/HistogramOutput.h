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
        chooseLayout(newLower, newUpper, binWidth, L, w, U);
        std::vector<unsigned int> counts(numberOfBins, 0u);
        if (!addCounts(*this, L, w, U, counts)) {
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
        std::size_t otherFirst = 0, otherLast = 0, first = 0, last = 0;
        if (!other.occupiedBins(otherFirst, otherLast)) return;
        if (!occupiedBins(first, last)) {
            commit(other.lowerBound, other.binWidth, other.upperBound, other.binCounts);
            return;
        }
        const double newLower = std::min(lowerBound + static_cast<double>(first) * binWidth,
                                         other.lowerBound + static_cast<double>(otherFirst) * other.binWidth);
        const double newUpper = std::max(lowerBound + static_cast<double>(last + 1) * binWidth,
                                         other.lowerBound + static_cast<double>(otherLast + 1) * other.binWidth);
        double L, w, U;
        chooseLayout(newLower, newUpper, std::max(binWidth, other.binWidth), L, w, U);
        std::vector<unsigned int> counts(numberOfBins, 0u);
        if (!addCounts(*this, L, w, U, counts) || !addCounts(other, L, w, U, counts)) {
            console() << "Vexmora ERROR (HistogramSingle::merge): invalid new upper and/or lower bound\n";
            fatal();
        }
        commit(L, w, U, counts);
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
    // first and last bin with a non-zero count; false when all are empty
    bool occupiedBins(std::size_t& first, std::size_t& last) const {
        std::size_t b = 0;
        while (b < binCounts.size() && binCounts[b] == 0) ++b;
        if (b == binCounts.size()) return false;
        first = b;
        last = binCounts.size() - 1;
        while (binCounts[last] == 0) --last;
        return true;
    }

    // The smallest width w = startWidth * 2^k whose aligned range
    // [L, L + bins * w), L = floor(newLower / w) * w, reaches newUpper.
    void chooseLayout(double newLower, double newUpper, double startWidth, double& L, double& w, double& U) const {
        const double bins = static_cast<double>(numberOfBins);
        w = startWidth;
        L = std::floor(newLower / w) * w;
        U = L + bins * w;
        while (newUpper > U) {
            w *= 2.0;
            L = std::floor(newLower / w) * w;
            U = L + bins * w;
        }
    }

    // Adds the counts of `source` into `counts`, laid out as [L, U) in bins
    // of width w; false when an occupied bin lies outside.
    static bool addCounts(const HistogramSingle& source, double L, double w, double U,
                          std::vector<unsigned int>& counts) {
        const double inverse = 1.0 / w;
        for (std::size_t b = 0; b < source.binCounts.size(); ++b) {
            const unsigned int c = source.binCounts[b];
            if (c == 0) continue;
            const double edge = static_cast<double>(b) * source.binWidth + source.lowerBound;
            if (L > edge || edge >= U) return false;
            std::size_t bin = static_cast<std::size_t>((edge - L) * inverse);
            if (bin >= counts.size()) return false;
            counts[bin] += c;
        }
        return true;
    }

    void commit(double L, double w, double U, const std::vector<unsigned int>& counts) {
        lowerBound = L;
        binWidth = w;
        inverseBinWidth = 1.0 / w;
        upperBound = U;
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
