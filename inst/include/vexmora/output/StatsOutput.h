// Statistics collector: for every output time and recorded species the
// running mean and the running sum of squared deviations over the
// realizations recorded so far (Welford's update).  Workers' statistics are
// combined pairwise; the means and the sample variances are written as
// tab-separated files.
//
// The inherited storage holds four slots in place of realizations, each with
// one value vector per output time:
//   0  means before the latest update      1  means
//   2  sums before the latest update       3  sums of squared deviations
// After every record or merge step at an output time, slot 0 equals slot 1
// and slot 2 equals slot 3 there.
#ifndef VEXMORA_OUTPUT_STATSOUTPUT_H
#define VEXMORA_OUTPUT_STATSOUTPUT_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/output/IntervalOutput.h"

namespace vexmora {

// left := left (+) right over the value range [begin, end), left holding nn
// and right mm realizations: the one pairwise update of means and sums of
// squared deviations (exact for equal means, no cancellation of large
// squared terms), used by the collectors, the run's blocks and the host's
// combination of finished results.  The value types are anything indexable
// by position (arrays, vectors).
template <typename LeftType, typename LeftSumType, typename RightType, typename RightSumType>
void mergeStatValues(LeftType&& leftMean, LeftSumType&& leftM2, double nn, const RightType& rightMean,
                     const RightSumType& rightM2, double mm, std::size_t begin, std::size_t end) {
    const double total = nn + mm;
    const double weight = nn * mm / total;
    for (std::size_t k = begin; k < end; ++k) {
        const double delta = rightMean[k] - leftMean[k];
        leftM2[k] = leftM2[k] + rightM2[k] + delta * delta * weight;
        leftMean[k] = (leftMean[k] * nn + rightMean[k] * mm) / total;
    }
}

template <typename PopulationVectorType>
class StatsOutput : public IntervalOutput<PopulationVectorType> {
public:
    typedef IntervalOutput<PopulationVectorType> Base;

    StatsOutput() : numberOfRealizations(0) { this->outputData.resize(4); }
    StatsOutput(const StatsOutput&) = default;
    StatsOutput(StatsOutput&&) = default;
    StatsOutput& operator=(const StatsOutput&) = default;
    StatsOutput& operator=(StatsOutput&&) = default;

    // Starts over: no realization counted, the four slots shaped as output
    // times x recorded width and filled with zeros.
    bool initialize(std::size_t /*realizations*/, double startTime, double endTime,
                            PopulationVectorType& initialPopulation) {
        numberOfRealizations = 0;
        Base::initialize(4, startTime, endTime, initialPopulation);
        return true;
    }

    void setSpeciesSubset(std::vector<std::size_t> subset) { Base::setSpeciesSubset(subset); }

    // Counts `state` as realization `realization` at output time `interval`.
    // The count is set from the index, so every output time must be recorded
    // for realization 0 first and realizations must come in index order.
    void record(std::size_t realization, std::size_t interval, const PopulationVectorType& state) {
        std::vector<PopulationVectorType>& previousMeans = this->outputData[0];
        std::vector<PopulationVectorType>& means = this->outputData[1];
        std::vector<PopulationVectorType>& previousSums = this->outputData[2];
        std::vector<PopulationVectorType>& sums = this->outputData[3];
        if (interval >= means.size()) {
            console() << "Vexmora ERROR (StatsOutput::record): interval index out of bound\n";
            fatal();
        }
        const std::size_t width = this->keepAllSpecies ? state.size() : this->speciesSubset.size();
        if (width != means[interval].size()) {
            console() << "Vexmora ERROR (StatsOutput::record): population does not match the recorded species\n";
            fatal();
        }
        if (!this->keepAllSpecies) this->checkSubset(state, "StatsOutput::record");

        const std::size_t n = realization + 1;
        numberOfRealizations = n;
        PopulationVectorType& m = means[interval];
        PopulationVectorType& s = sums[interval];
        if (realization == 0) {
            for (std::size_t k = 0; k < width; ++k) {
                m[k] = value(state, k);
                s[k] = 0.0;
            }
        } else {
            const double count = static_cast<double>(n);
            const PopulationVectorType& p = previousMeans[interval];
            const PopulationVectorType& q = previousSums[interval];
            for (std::size_t k = 0; k < width; ++k) {
                const double x = value(state, k);
                const double mean = (x - p[k]) / count + p[k];
                m[k] = mean;
                s[k] = (x - p[k]) * (x - mean) + q[k];
            }
        }
        previousMeans[interval] = m;
        previousSums[interval] = s;
    }

    using Base::merge;

    // Combines other's statistics into these, as if all realizations had been
    // recorded into one collector.
    void merge(StatsOutput other) {
        const std::uint64_t m = other.numberOfRealizations;
        if (m == 0) return;
        const std::uint64_t n = numberOfRealizations;
        if (n == 0) {
            this->outputData = std::move(other.outputData);
            numberOfRealizations = m;
            return;
        }
        std::vector<PopulationVectorType>& means = this->outputData[1];
        std::vector<PopulationVectorType>& sums = this->outputData[3];
        const std::vector<PopulationVectorType>& otherMeans = other.outputData[1];
        const std::vector<PopulationVectorType>& otherSums = other.outputData[3];
        bool compatible = otherMeans.size() == means.size() && otherSums.size() == sums.size();
        for (std::size_t i = 0; compatible && i < means.size(); ++i)
            compatible = otherMeans[i].size() == means[i].size() && otherSums[i].size() == means[i].size() &&
                         sums[i].size() == means[i].size();
        if (!compatible) {
            console() << "Vexmora ERROR (StatsOutput::merge): statistics of different output times or species "
                         "cannot be merged\n";
            fatal();
        }
        for (std::size_t i = 0; i < means.size(); ++i) {
            mergeStatValues(means[i], sums[i], static_cast<double>(n), otherMeans[i], otherSums[i],
                            static_cast<double>(m), 0, means[i].size());
            this->outputData[0][i] = means[i];
            this->outputData[2][i] = sums[i];
        }
        numberOfRealizations = n + m;
    }

    void merge(std::vector<StatsOutput> others) {
        for (auto& other : others) merge(std::move(other));
    }

    void writeMeansToFile(std::string filename, bool printTime, bool append, bool highPrecision) {
        if (numberOfRealizations == 0) {
            console() << "Vexmora ERROR (StatsOutput::writeMeansToFile) can't write means to file when number of "
                         "realizations = 0\n";
            return;
        }
        this->writeDataToFile(1, filename, printTime, append, highPrecision);
    }

    // Sample variances (sum / (count - 1), never below 0; 0 for a single
    // realization), in the format of the means file.
    void writeVariancesToFile(std::string filename, bool printTime, bool append, bool highPrecision) {
        if (numberOfRealizations == 0) {
            console() << "Vexmora ERROR (StatsOutput::writeVariancesToFile) can't write variances to file when "
                         "number of realizations = 0\n";
            return;
        }
        const std::vector<PopulationVectorType>& sums = this->outputData[3];
        if (sums.size() != this->outputTimes.size()) {
            console() << "Vexmora ERROR (StatsOutput::writeVariancesToFile): stored data do not match the output "
                         "times\n";
            fatal();
        }
        const std::uint64_t n = numberOfRealizations;
        const double divisor = static_cast<double>(n - 1);
        this->writeRows(sums, filename, printTime, append, highPrecision, "StatsOutput::writeVariancesToFile",
                        "Unable to open output file", [n, divisor](double sum) {
                            if (n == 1) return 0.0;
                            const double variance = sum / divisor;
                            return variance > 0.0 ? variance : 0.0;
                        });
    }

    std::uint64_t numberOfRealizations;

private:
    double value(const PopulationVectorType& state, std::size_t k) const {
        return this->keepAllSpecies ? state[k] : state[this->speciesSubset[k]];
    }
};

}  // namespace vexmora

#endif
