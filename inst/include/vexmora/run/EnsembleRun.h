// The parallel ensemble run shared by the SSA and tau-leaping drivers: output
// times and collector 0, the master generator and the per-worker seeds, one
// OpenMP region in which every worker simulates its share into its own
// collector, the merge into collector 0 and the result files.
#ifndef VEXMORA_RUN_ENSEMBLERUN_H
#define VEXMORA_RUN_ENSEMBLERUN_H

#include <boost/random/mersenne_twister.hpp>

#include <exception>
#include <utility>
#include <string>
#include <vector>

#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/platform/Threads.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/output/IntervalOutput.h"
#include "vexmora/output/StandardDriverOutput.h"

namespace vexmora {

class EnsembleRun {
public:
    typedef StandardDriverOutput<PopulationVector> Collector;

    // Steps on the calling thread before the workers start: output times
    // (refusing an endTime not after 0), collector 0, the first seed.
    EnsembleRun(std::string outputDir, double endTime, int realizations, int intervals, bool keepStats,
                bool keepTrajectories, bool keepHistograms, int bins, unsigned int seed)
        : outputDir(outputDir), endTime(endTime), realizations(realizations), intervals(intervals),
          keepStats(keepStats), keepTrajectories(keepTrajectories), keepHistograms(keepHistograms), bins(bins),
          collectors(1, Collector(true, true, true)), master(seed) {
        configure(collectors[0]);
        seeds.push_back(static_cast<unsigned int>(master()));
    }

    // Runs the parallel section.  simulateShare(k, n, collector, seed) builds
    // worker k's products and solver and simulates n realizations into the
    // collector; it runs on a worker thread and must not touch R.
    template <typename WorkerBody>
    void run(int threads, WorkerBody simulateShare) {
        if (threads != 0) setDefaultTeamSize(threads);
        UserInterrupt::reset();
        WorkerConsoles consoles;
        WorkerErrors errors;
        int workers = 1;
        bool setupFailed = false;
#pragma omp parallel
        {
            const int k = threadIndex();
#pragma omp single
            {
                try {
                    workers = teamSize();
                    consoles.resize(workers);
                    collectors.resize(static_cast<std::size_t>(workers), Collector(true, true, true));
                    for (int i = 1; i < workers; ++i) seeds.push_back(static_cast<unsigned int>(master()));
                } catch (...) {
                    setupFailed = true;
                    errors.capture(std::current_exception());
                }
            }
            // implicit barrier: worker count, collectors and seeds are published
            if (!setupFailed) {
                WorkerConsoles::Attachment attach(consoles.buffer(k));
                try {
                    const int n = assignRealizations(realizations, workers, k);
                    if (k != 0) configure(collectors[k]);
                    simulateShare(k, n, collectors[k], seeds[k]);
                } catch (...) {
                    errors.capture(std::current_exception());
                }
            }
#pragma omp barrier
            if (k == 0 && !errors.failed()) {
                WorkerConsoles::Attachment attach(consoles.buffer(0));
                try {
                    // collector j is not used again: hand it over instead of copying it
                    for (int j = 1; j < workers; ++j) collectors[0].merge(std::move(collectors[j]));
                } catch (...) {
                    errors.capture(std::current_exception());
                }
            }
        }
        consoles.flush();
        errors.rethrowIfFailed();
    }

    // Steps on the calling thread after the section: labels, then statistics,
    // trajectories and histograms, each file written completely in turn.
    void writeResults(const std::vector<std::string>& labels) {
        Collector& merged = collectors[0];
        if (keepStats) {
            console() << "creating statistics output files...\n";
            const std::string means = outputDir + "/stats/means.txt";
            const std::string variances = outputDir + "/stats/variances.txt";
            IntervalOutput<PopulationVector>::writeLabelsToFile(means, labels);
            merged.statsOutput.writeMeansToFile(means, true, true, false);
            IntervalOutput<PopulationVector>::writeLabelsToFile(variances, labels);
            merged.statsOutput.writeVariancesToFile(variances, true, true, false);
        }
        if (keepTrajectories) {
            console() << "creating trajectories output files...\n";
            for (int i = 0; i < realizations; ++i) {
                const std::string name = outputDir + "/trajectories/trajectory" +
                                         decimalText(static_cast<std::size_t>(i)) +
                                         ".txt";
                IntervalOutput<PopulationVector>::writeLabelsToFile(name, labels);
                merged.trajectoryOutput.writeDataToFile(static_cast<std::size_t>(i), name, true, true, false);
            }
        }
        if (keepHistograms) {
            console() << "creating histogram output files...\n";
            merged.histogramOutput.writeHistogramsToFile(outputDir + "/histograms/hist", ".dat", labels);
        }
    }

    double getEndTime() const { return endTime; }

private:
    void configure(Collector& collector) {
        collector.setOutputTimes(IntervalOutput<PopulationVector>::createUniformOutputTimes(
            0.0, endTime, static_cast<std::size_t>(intervals)));
        collector.keepStats = keepStats;
        collector.keepTrajectories = keepTrajectories;
        collector.keepHistograms = keepHistograms;
        collector.histogramOutput.numberOfBins = static_cast<std::size_t>(bins);
    }

    std::string outputDir;
    double endTime;
    int realizations;
    int intervals;
    bool keepStats;
    bool keepTrajectories;
    bool keepHistograms;
    int bins;
    std::vector<Collector> collectors;
    boost::random::mt19937 master;
    std::vector<unsigned int> seeds;
};

}  // namespace vexmora

#endif
