// Single-trajectory driver: one direct-method realization recorded event by
// event into one file, and its export wrapper.
#include <Rcpp.h>

#include <cmath>
#include <string>
#include <vector>

#include "binding/Interfaces.h"
#include "binding/ModelReader.h"
#include "binding/RPlatform.h"
#include "vexmora/output/IntervalOutput.h"
#include "vexmora/platform/Console.h"
#include "vexmora/run/RunSettings.h"
#include "vexmora/run/SingleRun.h"

// The model's lists are read once and used twice: their species entry gives the labels, and the
// whole gives the description that runSingle simulates.
void ssaSingleVexmora2RInterface(Rcpp::List model, std::string outputFile, double startTime, double endTime,
                                 unsigned int seed) {
    using namespace vexmora;
    using namespace vexmora::binding;
    // times that are not finite would leave a file that claims a run happened
    if (!std::isfinite(startTime) || !std::isfinite(endTime)) {
        // R's NA_real_ is a NaN, so NA, NaN and Inf all end here, ahead of the first step that is
        // given outputFile.
        console() << "Vexmora ERROR (ssaSingleVexmora2RInterface): startTime and endTime must be finite numbers\n";
        fatal(ErrorKind::settings);
    }
    const HostModelLists lists(model, "ssaSingleVexmora2RInterface");
    const std::vector<std::string> labels = getSpeciesList(lists.species);
    // The labels go to the file before runSingle receives the same path and the same labels.
    IntervalOutput<PopulationVector>::writeLabelsToFile(outputFile, labels);
    runSingle(readModelDescription(lists), labels, outputFile, startTime, endTime, seed, "ssaSingleVexmora2RInterface");
}

extern "C" SEXP Vexmora2R_ssaSingleVexmora2RInterface(SEXP model, SEXP outputFile, SEXP startTime, SEXP endTime,
                                                      SEXP seed) {
    // Rcpp::as throws a C++ exception on a value it cannot convert, which must not unwind into R's
    // C code, so the conversions stay between the two macros.
    VEXMORA_BEGIN_CALL
    Rcpp::RNGScope rngScope;
    Rcpp::List model_ = Rcpp::as<Rcpp::List>(model);
    std::string outputFile_ = Rcpp::as<std::string>(outputFile);
    double startTime_ = Rcpp::as<double>(startTime);
    double endTime_ = Rcpp::as<double>(endTime);
    // Read as a double because R's integers stop at 2147483647: a seed of 3000000000 reaches
    // checkedSeed intact, before any narrowing to unsigned int.
    unsigned int seed_ = vexmora::checkedSeed("ssaSingleVexmora2RInterface", Rcpp::as<double>(seed));
    ssaSingleVexmora2RInterface(model_, outputFile_, startTime_, endTime_, seed_);
    VEXMORA_END_CALL
}
