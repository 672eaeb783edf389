// Test hooks for the run drivers: method choice, realization split, decimal
// names, worker seeds, and runs of a method the choice would not pick.
#include <Rcpp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "binding/Interfaces.h"
#include "binding/ModelReader.h"
#include "binding/RPlatform.h"
#include "testhooks/TestHooks.h"
#include "vexmora/run/EnsembleRun.h"
#include "vexmora/run/RunSettings.h"

VEXMORA_TEST_HOOK(host_choose_method) {
    return Rcpp::wrap(chooseMethod(Rcpp::as<int>(args["reactions"]), Rcpp::as<int>(args["realizations"]),
                                   Rcpp::as<int>(args["threads"])));
}

VEXMORA_TEST_HOOK(host_assign_realizations) {
    int n = Rcpp::as<int>(args["realizations"]), t = Rcpp::as<int>(args["threads"]);
    Rcpp::IntegerVector out(t);
    for (int k = 0; k < t; ++k) out[k] = vexmora::assignRealizations(n, t, k);
    return out;
}

VEXMORA_TEST_HOOK(host_size_t2string) {
    std::string which = Rcpp::as<std::string>(args["which"]);
    std::size_t n = which == "max" ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(Rcpp::as<double>(args["n"]));
    return Rcpp::wrap(vexmora::decimalText(n));
}

// worker seeds and shares of an ensemble run with the given thread count
VEXMORA_TEST_HOOK(host_worker_seeds) {
    int threads = Rcpp::as<int>(args["threads"]);
    int realizations = Rcpp::as<int>(args["realizations"]);
    unsigned int seed = Rcpp::as<unsigned int>(args["seed"]);
    vexmora::RunSettings settings;
    settings.endTime = 1.0;
    settings.realizations = realizations;
    settings.intervals = 1;
    settings.bins = 1;
    settings.seed = seed;
    settings.threads = threads;
    vexmora::EnsembleRun run(settings);
    std::vector<double> seeds(threads, -1.0), shares(threads, -1.0), workers(threads, -1.0);
    run.run([&](int k, int share, vexmora::EnsembleRun::Collector&, unsigned int solverSeed) {
        seeds[k] = solverSeed;
        shares[k] = share;
    });
    return Rcpp::List::create(Rcpp::Named("seeds") = seeds, Rcpp::Named("shares") = shares);
}

// host_arm_interrupt(polls): the next run sees an interrupt at the given poll
// of the calling thread, as if the user had pressed Ctrl-C
VEXMORA_TEST_HOOK(host_arm_interrupt) {
    vexmora::binding::rPlatform().armInterruptForNextRun(Rcpp::as<int>(args["polls"]));
    return R_NilValue;
}

// run(method, sparse, <the 11 ensemble arguments>) with a forced method
VEXMORA_TEST_HOOK(host_run_method) {
    Rcpp::List model = args["model"];
    const vexmora::RunSettings settings = vexmora::binding::ensembleSettings(
        args["outputDir"], args["endTime"], args["realizations"], args["intervals"], args["keepStats"],
        args["keepTrajectories"], args["keepHistograms"], args["bins"], args["seed"], args["threads"],
        "ssaVexmora2RInterface");
    runSsaMethod(Rcpp::as<std::string>(args["method"]), Rcpp::as<bool>(args["sparse"]), model, settings);
    return R_NilValue;
}

// host_wait_interrupt(threads, polls, seconds): an ensemble run whose calling
// thread has nothing to do while every other worker polls for interrupts for
// up to `seconds`; the run is armed to see an interrupt at the calling
// thread's poll `polls`.  Returns how long the other workers ran (if the run
// was not interrupted).
VEXMORA_TEST_HOOK(host_wait_interrupt) {
    vexmora::RunSettings settings;
    settings.endTime = 1.0;
    settings.realizations = Rcpp::as<int>(args["threads"]);
    settings.intervals = 1;
    settings.bins = 1;
    settings.threads = Rcpp::as<int>(args["threads"]);
    const double seconds = Rcpp::as<double>(args["seconds"]);
    vexmora::binding::rPlatform().armInterruptForNextRun(Rcpp::as<int>(args["polls"]));
    vexmora::EnsembleRun run(settings);
    std::atomic<double> longest(0.0);
    run.run([&](int k, int, vexmora::EnsembleRun::Collector&, unsigned int) {
        if (k == 0) return;
        const auto start = std::chrono::steady_clock::now();
        vexmora::InterruptPoll interrupts;
        double elapsed = 0.0;
        while (elapsed < seconds) {
            for (int i = 0; i < 4096; ++i) interrupts.tick();
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        if (elapsed > longest.load()) longest.store(elapsed);
    });
    return Rcpp::wrap(longest.load());
}

// host_report_progress(done, total, pause): a run starts and reports the
// simulated counts `done` (whole numbers are the finished realizations) of
// `total` to the platform, pausing `pause` seconds before each report
VEXMORA_TEST_HOOK(host_report_progress) {
    const std::vector<double> done = Rcpp::as<std::vector<double> >(args["done"]);
    const double total = Rcpp::as<double>(args["total"]);
    const double pause = Rcpp::as<double>(args["pause"]);
    vexmora::binding::RPlatform& host = vexmora::binding::rPlatform();
    host.runStarting();
    for (double d : done) {
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        host.progress(static_cast<std::uint64_t>(d), d, static_cast<std::uint64_t>(total));
    }
    return R_NilValue;
}
