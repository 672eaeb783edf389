// Test hooks for the run drivers: method choice, realization split, decimal
// names, worker seeds, and runs of a method the choice would not pick.
#include <Rcpp.h>

#include "binding/Interfaces.h"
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
    vexmora::EnsembleRun run("", 1.0, realizations, 1, false, false, false, 1, seed);
    std::vector<double> seeds(threads, -1.0), shares(threads, -1.0), workers(threads, -1.0);
    run.run(threads, [&](int k, int share, vexmora::EnsembleRun::Collector&, unsigned int solverSeed) {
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
    runSsaMethod(Rcpp::as<std::string>(args["method"]), Rcpp::as<bool>(args["sparse"]), model,
                 Rcpp::as<std::string>(args["outputDir"]), Rcpp::as<double>(args["endTime"]),
                 Rcpp::as<int>(args["realizations"]), Rcpp::as<int>(args["intervals"]),
                 Rcpp::as<bool>(args["keepStats"]), Rcpp::as<bool>(args["keepTrajectories"]),
                 Rcpp::as<bool>(args["keepHistograms"]), Rcpp::as<int>(args["bins"]),
                 Rcpp::as<unsigned int>(args["seed"]), Rcpp::as<int>(args["threads"]));
    return R_NilValue;
}
