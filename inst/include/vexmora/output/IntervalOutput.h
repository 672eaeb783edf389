// Trajectory collector: the values of every realization of one worker at
// every output time, kept so that each realization can be written as its own
// tab-separated file.  It is also the base of the statistics collector, which
// reuses its storage, its species selection, its output times and its
// data-line writer.  The class owns the label-line writer and the maker of
// evenly spaced output times as static operations.
#ifndef VEXMORA_OUTPUT_INTERVALOUTPUT_H
#define VEXMORA_OUTPUT_INTERVALOUTPUT_H

#include <cmath>
#include <cstddef>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/platform/NumberText.h"
#include "vexmora/output/TabRows.h"
#include "vexmora/output/TextFile.h"

namespace vexmora {

template <typename PopulationVectorType>
class IntervalOutput {
public:
    // outputData[r][i]: value vector of realization r at output time i
    typedef std::vector<std::vector<PopulationVectorType> > StorageType;

    IntervalOutput() : keepAllSpecies(true) {}
    IntervalOutput(const IntervalOutput&) = default;
    IntervalOutput(IntervalOutput&&) = default;
    IntervalOutput& operator=(const IntervalOutput&) = default;
    IntervalOutput& operator=(IntervalOutput&&) = default;

    // Shapes the storage for `realizations` realizations, every output time
    // and the recorded width; all stored values start at 0.  Without output
    // times the collector records at the single time endTime.
    bool initialize(std::size_t realizations, double /*startTime*/, double endTime,
                            PopulationVectorType& initialPopulation) {
        if (outputTimes.empty()) outputTimes.assign(1, endTime);
        outputData.clear();
        const std::size_t width = keepAllSpecies ? initialPopulation.size() : speciesSubset.size();
        resize(realizations, outputTimes.size(), width);
        return true;
    }

    // Records only the listed species, in the listed order; takes effect on
    // the width at the next initialize.
    void setSpeciesSubset(std::vector<std::size_t> subset) {
        speciesSubset = subset;
        keepAllSpecies = false;
    }

    // Stores the values of `state` as realization `realization` at output
    // time `interval`, overwriting the stored vector in place.
    void record(std::size_t realization, std::size_t interval, const PopulationVectorType& state) {
        if (realization >= outputData.size()) {
            console() << "Vexmora ERROR (IntervalOutput::record): realization index out of bound\n";
            fatal();
        }
        std::vector<PopulationVectorType>& row = outputData[realization];
        if (interval >= row.size()) {
            console() << "Vexmora ERROR (IntervalOutput::record): interval index out of bound\n";
            fatal();
        }
        PopulationVectorType& target = row[interval];
        if (keepAllSpecies) {
            target = state;
        } else {
            checkSubset(state, "IntervalOutput::record");
            if (target.size() != speciesSubset.size()) target.resize(speciesSubset.size(), false);
            for (std::size_t k = 0; k < speciesSubset.size(); ++k) target[k] = state[speciesSubset[k]];
        }
    }

    // Appends the realizations of `other` after this collector's own, so that
    // other's realization r becomes realization (previous count + r).
    void merge(IntervalOutput other) {
        outputData.reserve(outputData.size() + other.outputData.size());
        for (auto& realization : other.outputData) outputData.push_back(std::move(realization));
    }

    void merge(std::vector<IntervalOutput> others) {
        for (auto& other : others) merge(std::move(other));
    }

    // Gives the storage `realizations` entries, each with `intervals` value
    // vectors; vectors added here hold `width` zeros, existing ones keep
    // their contents and length, surplus entries are dropped from the end.
    void resize(std::size_t realizations, std::size_t intervals, std::size_t width) {
        outputData.resize(realizations);
        const PopulationVectorType zeros = zeroVector(width);
        for (auto& realization : outputData) realization.resize(intervals, zeros);
    }

    // Writes the label line "time\t" + each label + "\t" + "\n", truncating
    // the file.
    static void writeLabelsToFile(std::string filename, std::vector<std::string> labels) {
        writeTextFile(filename, false, "Vexmora ERROR (IntervalOutput::writeLabelsToFile): Unable to open output file.\n",
                      "Vexmora ERROR (IntervalOutput::writeLabelsToFile): error writing column labels to output file.\n",
                      [&](std::ostream& out) { writeLabelLine(out, labels); });
    }

    // Writes one line per output time for realization `realization`: the time
    // (when printTime) and every stored value, each followed by a tab.  Values
    // have at most 8 significant digits, or 15 with highPrecision; the time
    // column uses the stream's precision at that moment (6 digits until the
    // first value of the file has been written).
    void writeDataToFile(std::size_t realization, std::string filename, bool printTime, bool append,
                         bool highPrecision) {
        if (realization >= outputData.size()) {
            console() << "Vexmora ERROR (IntervalOutput::writeDataToFile): realization index out of bound\n";
            fatal();
        }
        const std::vector<PopulationVectorType>& rows = outputData[realization];
        if (rows.size() != outputTimes.size()) {
            console() << "Vexmora ERROR (IntervalOutput::writeDataToFile): stored data do not match the output "
                         "times\n";
            fatal();
        }
        writeRows(rows, filename, printTime, append, highPrecision, "IntervalOutput::writeDataToFile",
                  "Unable to open output file.", [](double value) { return value; });
    }

    // intervals + 1 evenly spaced times from startTime to exactly endTime;
    // with 0 intervals the single time endTime.
    static std::vector<double> createUniformOutputTimes(double startTime, double endTime, std::size_t intervals) {
        if (!std::isfinite(startTime) || !std::isfinite(endTime)) {
            console() << "Vexmora ERROR (IntervalOutput::createUniformOutputTimes): startTime and endTime must be "
                         "finite\n";
            fatal(ErrorKind::settings);
        }
        if (startTime >= endTime) {
            console() << "Vexmora ERROR (IntervalOutput::createUniformOutputTimes): startTime must be before "
                         "endTime\n";
            fatal(ErrorKind::settings);
        }
        if (intervals == static_cast<std::size_t>(-1)) {
            console() << "Vexmora ERROR (IntervalOutput::createUniformOutputTimes): too many intervals\n";
            fatal(ErrorKind::settings);
        }
        std::vector<double> times(intervals + 1);
        times[0] = startTime;
        const double span = endTime - startTime;
        for (std::size_t i = 1; i < intervals; ++i)
            times[i] = static_cast<double>(i) * span / static_cast<double>(intervals) + startTime;
        times[intervals] = endTime;
        // so close a startTime and endTime that the interval length vanishes
        // in rounding would give repeated output times
        for (std::size_t i = 1; i <= intervals; ++i) {
            if (!(times[i] > times[i - 1])) {
                console() << "Vexmora ERROR (IntervalOutput::createUniformOutputTimes): endTime "
                          << roundTripText(endTime) << " is too close to startTime " << roundTripText(startTime)
                          << " for " << intervals << " intervals: the output times would not increase\n";
                fatal(ErrorKind::settings);
            }
        }
        return times;
    }

    // One line per output time: the time (when printTime) and every value
    // of the row as transformed, each followed by a tab.  Values get 8
    // significant digits, or 15 with highPrecision; the time column is
    // written with the stream's precision at that moment (the default 6
    // until the first value has been written).
    template <typename TransformType>
    void writeRows(const std::vector<PopulationVectorType>& rows, const std::string& filename, bool printTime,
                   bool append, bool highPrecision, const std::string& caller, const std::string& openFailure,
                   TransformType transform) const {
        const std::streamsize precision = highPrecision ? 15 : 8;
        writeTextFile(filename, append, "Vexmora ERROR (" + caller + "): " + openFailure + "\n",
                      "Vexmora ERROR (" + caller + "): error writing data to output file.\n",
                      [&](std::ostream& out) {
                          writeDataLines(out, rows.size(), rows.empty() ? 0 : rows[0].size(), printTime, precision,
                                         [&](std::size_t i) { return outputTimes[i]; },
                                         [&](std::size_t i, std::size_t k) { return transform(rows[i][k]); });
                      });
    }

    StorageType outputData;
    bool keepAllSpecies;
    std::vector<std::size_t> speciesSubset;
    std::vector<double> outputTimes;

protected:
    static PopulationVectorType zeroVector(std::size_t width) {
        PopulationVectorType v(width);
        for (std::size_t k = 0; k < width; ++k) v[k] = 0.0;
        return v;
    }

    // every subset index must name an element of `state`
    void checkSubset(const PopulationVectorType& state, const char* operation) const {
        for (std::size_t k = 0; k < speciesSubset.size(); ++k) {
            if (speciesSubset[k] >= state.size()) {
                console() << "Vexmora ERROR (" << operation << "): species index out of bound\n";
                fatal();
            }
        }
    }
};

}  // namespace vexmora

#endif
