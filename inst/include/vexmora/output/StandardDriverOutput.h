// The per-worker output collector handed to a solver's simulate: bundles the
// trajectory, statistics and histogram collectors, each switched on or off by
// its flag.  A solver uses initialize, getOutputTimes and record; the drivers
// set the flags and the bin count, the output times, merge the workers'
// collectors into the first one and call the writers on it.  A value type:
// copies are deep.  Every record writes into the collector object itself
// (the statistics' count, the histograms' state), and the drivers keep one
// collector per worker side by side in a vector: each starts on a cache line
// of its own, so that workers never write to a line another one uses.
#ifndef VEXMORA_OUTPUT_STANDARDDRIVEROUTPUT_H
#define VEXMORA_OUTPUT_STANDARDDRIVEROUTPUT_H

#include <cstddef>
#include <utility>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/output/HistogramOutput.h"
#include "vexmora/output/IntervalOutput.h"
#include "vexmora/output/StatsOutput.h"

namespace vexmora {

template <typename PopulationVectorType>
class alignas(64) StandardDriverOutput {
public:
    StandardDriverOutput(bool keepStats, bool keepTrajectories, bool keepHistograms)
        : keepStats(keepStats), keepTrajectories(keepTrajectories), keepHistograms(keepHistograms) {}

    // All three collectors get the times, whatever the flags, so invalid
    // times are refused even when histograms are not kept.
    void setOutputTimes(std::vector<double> outputTimes) {
        trajectoryOutput.outputTimes = outputTimes;
        statsOutput.outputTimes = outputTimes;
        histogramOutput.setOutputTimes(outputTimes);
    }

    std::vector<double> getOutputTimes() { return trajectoryOutput.outputTimes; }

    // Sizes the active collectors for `realizations` realizations.  Without
    // output times every collector records at the single time endTime.
    bool initialize(std::size_t realizations, double startTime, double endTime,
                    PopulationVectorType& initialPopulation) {
        if (trajectoryOutput.outputTimes.empty()) setOutputTimes(std::vector<double>(1, endTime));
        bool statsReady = true, trajectoriesReady = true, histogramsReady = true;
        if (keepStats) statsReady = statsOutput.initialize(realizations, startTime, endTime, initialPopulation);
        if (keepTrajectories)
            trajectoriesReady = trajectoryOutput.initialize(realizations, startTime, endTime, initialPopulation);
        if (keepHistograms)
            histogramsReady = histogramOutput.initialize(realizations, startTime, endTime, initialPopulation);
        if (statsReady && trajectoriesReady && histogramsReady) return true;
        console() << "Vexmora ERROR (StandardDriverOutput::initialize) initialization of output object failed\n";
        return false;
    }

    // The state at output time `interval` of realization `realization` (a
    // count of this collector's own realizations from 0).
    void record(std::size_t realization, std::size_t interval, const PopulationVectorType& state) {
        if (keepTrajectories) trajectoryOutput.record(realization, interval, state);
        if (keepStats) statsOutput.record(realization, interval, state);
        if (keepHistograms) histogramOutput.record(realization, interval, state);
    }

    // Adds `other` into this collector: statistics combined, trajectories
    // appended after this collector's, histograms added exactly.
    void merge(StandardDriverOutput other) {
        statsOutput.merge(std::move(other.statsOutput));
        trajectoryOutput.merge(std::move(other.trajectoryOutput));
        histogramOutput.merge(other.histogramOutput);
    }

    IntervalOutput<PopulationVectorType> trajectoryOutput;
    StatsOutput<PopulationVectorType> statsOutput;
    HistogramOutput<PopulationVectorType> histogramOutput;
    bool keepStats;
    bool keepTrajectories;
    bool keepHistograms;
};

}  // namespace vexmora

#endif
