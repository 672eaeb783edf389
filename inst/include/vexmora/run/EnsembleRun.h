// The parallel ensemble run shared by the SSA and tau-leaping drivers: output
// times and collector 0, the master generator and the per-worker seeds, one
// OpenMP region in which every worker simulates its share into its own
// collector, the merge into collector 0 and the result files.
#ifndef VEXMORA_RUN_ENSEMBLERUN_H
#define VEXMORA_RUN_ENSEMBLERUN_H

#include <boost/random/mersenne_twister.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <utility>
#include <string>
#include <vector>

#include "vexmora/platform/CallbackRef.h"
#include "vexmora/platform/Console.h"
#include "vexmora/platform/Interrupts.h"
#include "vexmora/platform/Threads.h"
#include "vexmora/platform/WorkerTeam.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/output/IntervalOutput.h"
#include "vexmora/output/StandardDriverOutput.h"
#include "vexmora/output/TextFile.h"

namespace vexmora {

class EnsembleRun {
public:
    typedef StandardDriverOutput<PopulationVector> Collector;

    // Steps on the calling thread before the workers start: output times
    // (refusing an endTime not after 0), collector 0, the first seed.
    explicit EnsembleRun(const RunSettings& settings)
        : settings(settings), collectors(1, Collector(true, true, true)), master(settings.seed) {
        configure(collectors[0]);
        seeds.push_back(static_cast<unsigned int>(master()));
        checkOutputFiles();
    }

    // Runs the parallel section.  simulateShare(k, n, collector, seed) builds
    // worker k's products and solver and simulates n realizations into the
    // collector; it runs on a worker thread and must not touch R.  The
    // calling thread is worker 0; once its share is done it keeps polling
    // for interrupts and reporting progress until every worker has finished.
    void run(CallbackRef<void(int, int, Collector&, unsigned int)> simulateShare) {
        const int team = announcedTeamSize(settings.threads);
        RunControl::reset(static_cast<std::uint64_t>(settings.realizations < 0 ? 0 : settings.realizations));
        WorkerErrors errors;
        runWorkerTeam(
            team, errors,
            [&](int workers) {
                collectors.resize(static_cast<std::size_t>(workers), Collector(true, true, true));
                for (int i = 1; i < workers; ++i) seeds.push_back(static_cast<unsigned int>(master()));
            },
            [&](int k, int workers) {
                const int n = assignRealizations(static_cast<int>(settings.realizations), workers, k);
                if (k != 0) configure(collectors[k]);
                simulateShare(k, n, collectors[k], seeds[k]);
            },
            [&](int workers) {
                // collector j is not used again: hand it over instead of copying it
                for (int j = 1; j < workers; ++j) collectors[0].merge(std::move(collectors[j]));
            });
        RunControl::reportProgress();
    }

    // Steps on the calling thread after the section: labels, then statistics,
    // trajectories and histograms, each file written completely in turn.
    void writeResults(const std::vector<std::string>& labels) {
        const std::string& outputDir = settings.outputDir;
        Collector& merged = collectors[0];
        if (settings.keepStats) {
            console() << "creating statistics output files...\n";
            const std::string means = outputDir + "/stats/means.txt";
            const std::string variances = outputDir + "/stats/variances.txt";
            IntervalOutput<PopulationVector>::writeLabelsToFile(means, labels);
            merged.statsOutput.writeMeansToFile(means, true, true, false);
            IntervalOutput<PopulationVector>::writeLabelsToFile(variances, labels);
            merged.statsOutput.writeVariancesToFile(variances, true, true, false);
        }
        if (settings.keepTrajectories) {
            console() << "creating trajectories output files...\n";
            for (int i = 0; i < settings.realizations; ++i) {
                const std::string name = outputDir + "/trajectories/trajectory" +
                                         decimalText(static_cast<std::size_t>(i)) +
                                         ".txt";
                IntervalOutput<PopulationVector>::writeLabelsToFile(name, labels);
                merged.trajectoryOutput.writeDataToFile(static_cast<std::size_t>(i), name, true, true, false);
            }
        }
        if (settings.keepHistograms) {
            console() << "creating histogram output files...\n";
            merged.histogramOutput.writeHistogramsToFile(outputDir + "/histograms/hist", ".dat", labels);
        }
    }

private:
    // Before any simulation: the first file of every kind kept must be
    // writable, so that no run is lost to a directory found unwritable only
    // at its end.  A probe file that did not exist is removed again.  The
    // message is the writer's own, with the file and the reason.
    void checkOutputFiles() const {
        const std::string labelsFailure = "Vexmora ERROR (IntervalOutput::writeLabelsToFile): Unable to open output file.\n";
        if (settings.keepStats) probeFile(settings.outputDir + "/stats/means.txt", labelsFailure);
        if (settings.keepTrajectories) probeFile(settings.outputDir + "/trajectories/trajectory0.txt", labelsFailure);
        if (settings.keepHistograms) {
            const std::string name = settings.outputDir + "/histograms/hist_0_0.dat";
            probeFile(name, "Vexmora ERROR (HistogramSingle::writeToFile): Unable to open output file \"" + name + "\".\n");
        }
    }

    static void probeFile(const std::string& name, const std::string& failure) {
        std::ifstream existing(name.c_str());
        const bool existed = existing.is_open();
        existing.close();
        errno = 0;
        std::ofstream out(name.c_str(), std::ios::out | std::ios::app);
        if (!out.is_open()) {
            console() << withFileReason(failure, name, errno);
            fatal(ErrorKind::file, FATAL_TERMINATING, {name});
        }
        out.close();
        if (!existed) std::remove(name.c_str());
    }

    void configure(Collector& collector) {
        collector.setOutputTimes(IntervalOutput<PopulationVector>::createUniformOutputTimes(
            0.0, settings.endTime, static_cast<std::size_t>(settings.intervals)));
        collector.keepStats = settings.keepStats;
        collector.keepTrajectories = settings.keepTrajectories;
        collector.keepHistograms = settings.keepHistograms;
        collector.histogramOutput.numberOfBins = static_cast<std::size_t>(settings.bins);
    }

    RunSettings settings;
    std::vector<Collector> collectors;
    boost::random::mt19937 master;
    std::vector<unsigned int> seeds;
};

}  // namespace vexmora

#endif
