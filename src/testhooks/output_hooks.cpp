// Test hooks for the output collectors.  A collector lives in an external
// pointer between hook calls, so a test can configure, initialize, record,
// merge and write it step by step, and look at its whole state.
#include "vexmora/platform/Console.h"
#include "testhooks/TestHooks.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/output/HistogramOutput.h"
#include "vexmora/output/IntervalOutput.h"
#include "vexmora/output/StandardDriverOutput.h"
#include "vexmora/output/StatsOutput.h"
#include "testhooks/HookSupport.h"

using namespace vexmora;

namespace {

// These hooks drive output collectors and single histograms one call at a time from R. A creating
// hook hands R an external pointer, later hooks turn that handle back into a reference and change
// the object in place, so state builds up from call to call. Arguments arrive by name in args and
// are converted with Rcpp::as before the call on the collector. State goes back to R as plain
// lists built by the small converters below, while hooks that only act return NULL. Collector
// handles and histogram handles are separate kinds and each goes with its own group of hooks.
typedef StandardDriverOutput<PopulationVector> Collector;
typedef HistogramSingle<double> Histogram;

// Returns a reference into the object that the handle owns, so changes outlast the hook call. XPtr
// checks that x is an external pointer but not what it points to, so x must come from output_new
// or output_copy. The reference is good only while R keeps the handle alive, which args does
// during a call.
Collector& collector(SEXP x) {
    Rcpp::XPtr<Collector> p(x);
    return *p;
}

// Works like collector(), but x must come from output_hist_new; a collector handle would be read
// as the wrong type.
Histogram& histogram(SEXP x) {
    Rcpp::XPtr<Histogram> p(x);
    return *p;
}

std::vector<double> doubles(SEXP x) { return Rcpp::as<std::vector<double> >(x); }

std::vector<std::string> strings(SEXP x) {
    // A zero-length argument, NULL included, means no labels. It is caught here because the
    // conversion below accepts only character vectors and would raise an error on NULL.
    if (Rf_length(x) == 0) return std::vector<std::string>();
    return Rcpp::as<std::vector<std::string> >(x);
}

// one numeric vector per output time
Rcpp::List fromRows(const std::vector<PopulationVector>& rows) {
    Rcpp::List out(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out[i] = testing::fromPopulation(rows[i]);
    return out;
}

// The outer index is kept as the outer list: data[1][2] becomes element [[2]][[3]] in R, as R
// counts from one.
Rcpp::List fromStorage(const std::vector<std::vector<PopulationVector> >& data) {
    Rcpp::List out(data.size());
    for (std::size_t r = 0; r < data.size(); ++r) out[r] = fromRows(data[r]);
    return out;
}

// Copies the whole histogram into an R list, so a list taken earlier does not change when the
// histogram does. The counts and indices are cast to double because R has no 64-bit integer type;
// doubles hold whole numbers exactly up to 2^53.
Rcpp::List histogramState(const Histogram& h) {
    return Rcpp::List::create(Rcpp::Named("lowerBound") = h.lowerBound, Rcpp::Named("upperBound") = h.upperBound,
                              Rcpp::Named("binWidth") = h.binWidth,
                              Rcpp::Named("inverseBinWidth") = h.inverseBinWidth,
                              Rcpp::Named("numberOfBins") = static_cast<double>(h.numberOfBins),
                              Rcpp::Named("timeIndex") = static_cast<double>(h.timeIndex),
                              Rcpp::Named("speciesIndex") = static_cast<double>(h.speciesIndex),
                              Rcpp::Named("counts") = Rcpp::NumericVector(h.binCounts.begin(), h.binCounts.end()));
}

}  // namespace

// output_uniform_times(start, end, intervals)
VEXMORA_TEST_HOOK(output_uniform_times) {
    // Calls a static function, so no collector handle is needed.
    return Rcpp::wrap(IntervalOutput<PopulationVector>::createUniformOutputTimes(
        Rcpp::as<double>(args["start"]), Rcpp::as<double>(args["end"]), Rcpp::as<std::size_t>(args["intervals"])));
}

// output_new(keepStats, keepTrajectories, keepHistograms, bins)
VEXMORA_TEST_HOOK(output_new) {
    Collector* c = new Collector(Rcpp::as<bool>(args["keepStats"]), Rcpp::as<bool>(args["keepTrajectories"]),
                                 Rcpp::as<bool>(args["keepHistograms"]));
    // The constructor takes only the three keep flags, so the bin count is set on the histogram
    // collector directly.
    c->histogramOutput.numberOfBins = Rcpp::as<std::size_t>(args["bins"]);
    // Passing true registers a finalizer that deletes the collector once R drops the last
    // reference to the handle. Nothing else may delete it.
    return Rcpp::XPtr<Collector>(c, true);
}

// output_copy(x): an independent deep copy
VEXMORA_TEST_HOOK(output_copy) { return Rcpp::XPtr<Collector>(new Collector(collector(args["x"])), true); }

VEXMORA_TEST_HOOK(output_set_times) {
    collector(args["x"]).setOutputTimes(doubles(args["times"]));
    return R_NilValue;
}

VEXMORA_TEST_HOOK(output_get_times) { return Rcpp::wrap(collector(args["x"]).getOutputTimes()); }

// output_subset(x, which = "trajectory" | "stats", subset = 0-based indices)
VEXMORA_TEST_HOOK(output_subset) {
    Collector& c = collector(args["x"]);
    std::vector<std::size_t> subset = Rcpp::as<std::vector<std::size_t> >(args["subset"]);
    std::string which = Rcpp::as<std::string>(args["which"]);
    // Any value other than "trajectory" selects the statistics collector, so a misspelled name
    // raises no error. The indices are passed on as given, with no shift from R's counting.
    if (which == "trajectory") c.trajectoryOutput.setSpeciesSubset(subset);
    else c.statsOutput.setSpeciesSubset(subset);
    return R_NilValue;
}

// output_initialize(x, realizations, start, end, population): the result
VEXMORA_TEST_HOOK(output_initialize) {
    PopulationVector population = testing::toPopulation(Rcpp::NumericVector(args["population"]));
    // The result of initialize() goes back to R, so a test can check a refusal as well as a
    // success.
    return Rcpp::wrap(collector(args["x"]).initialize(Rcpp::as<std::size_t>(args["realizations"]),
                                                      Rcpp::as<double>(args["start"]),
                                                      Rcpp::as<double>(args["end"]), population));
}

// output_record(x, realization, interval, state)
VEXMORA_TEST_HOOK(output_record) {
    // Both indices are passed on unshifted and count from zero, as in output_record_all: the first
    // realization at the first output time is (0, 0).
    collector(args["x"]).record(Rcpp::as<std::size_t>(args["realization"]), Rcpp::as<std::size_t>(args["interval"]),
                                testing::toPopulation(Rcpp::NumericVector(args["state"])));
    return R_NilValue;
}

// output_record_all(x, data): data[[r]] is a matrix with one row per output
// time; records realization r - 1 at every output time in order
VEXMORA_TEST_HOOK(output_record_all) {
    Collector& c = collector(args["x"]);
    Rcpp::List data = args["data"];
    for (R_xlen_t r = 0; r < data.size(); ++r) {
        Rcpp::NumericMatrix m = data[r];
        // The row number serves as the interval index. The third row of data[[2]], for instance,
        // is recorded as realization 1, interval 2. A matrix without rows records nothing.
        for (int i = 0; i < m.nrow(); ++i) {
            Rcpp::NumericVector row = m(i, Rcpp::_);
            c.record(static_cast<std::size_t>(r), static_cast<std::size_t>(i), testing::toPopulation(row));
        }
    }
    return R_NilValue;
}

// output_merge(x, y): merges (a copy of) y into x
VEXMORA_TEST_HOOK(output_merge) {
    collector(args["x"]).merge(collector(args["y"]));
    return R_NilValue;
}

// output_merge_many(x, ys, which): the vector merge of the trajectory or
// statistics collector
VEXMORA_TEST_HOOK(output_merge_many) {
    Collector& c = collector(args["x"]);
    Rcpp::List ys = args["ys"];
    std::string which = Rcpp::as<std::string>(args["which"]);
    if (which == "trajectory") {
        // push_back copies each collector, so the merge works on copies and the objects behind ys
        // are not its arguments. They are gathered first because this form of merge takes them all
        // in one call.
        std::vector<IntervalOutput<PopulationVector> > others;
        for (R_xlen_t k = 0; k < ys.size(); ++k) others.push_back(collector(ys[k]).trajectoryOutput);
        c.trajectoryOutput.merge(others);
    } else {
        // Any other value of which ends up here, and only the statistics part of x is merged.
        std::vector<StatsOutput<PopulationVector> > others;
        for (R_xlen_t k = 0; k < ys.size(); ++k) others.push_back(collector(ys[k]).statsOutput);
        c.statsOutput.merge(others);
    }
    return R_NilValue;
}

// output_resize(x, realizations, intervals, width): the trajectory storage
VEXMORA_TEST_HOOK(output_resize) {
    collector(args["x"]).trajectoryOutput.resize(Rcpp::as<std::size_t>(args["realizations"]),
                                                 Rcpp::as<std::size_t>(args["intervals"]),
                                                 Rcpp::as<std::size_t>(args["width"]));
    return R_NilValue;
}

// output_state(x): everything the three collectors hold
VEXMORA_TEST_HOOK(output_state) {
    Collector& c = collector(args["x"]);
    const StatsOutput<PopulationVector>& s = c.statsOutput;
    const HistogramOutput<PopulationVector>& h = c.histogramOutput;
    // The histograms come out as one flat list in storage order; the timeIndex and speciesIndex in
    // each entry tell which one it is.
    Rcpp::List histograms(h.histograms.size());
    for (std::size_t k = 0; k < h.histograms.size(); ++k) histograms[k] = histogramState(h.histograms[k]);
    Rcpp::List slots(s.outputData.size());
    for (std::size_t k = 0; k < s.outputData.size(); ++k) slots[k] = fromRows(s.outputData[k]);
    // The flags appear in the order that output_new takes them: stats, trajectories, histograms.
    // Statistics and histograms each report their own realization count, so a test can compare the
    // two.
    return Rcpp::List::create(
        Rcpp::Named("flags") = Rcpp::LogicalVector::create(c.keepStats, c.keepTrajectories, c.keepHistograms),
        Rcpp::Named("trajectories") = fromStorage(c.trajectoryOutput.outputData),
        Rcpp::Named("trajectoryTimes") = c.trajectoryOutput.outputTimes,
        Rcpp::Named("stats") = Rcpp::List::create(Rcpp::Named("n") = static_cast<double>(s.numberOfRealizations),
                                                  Rcpp::Named("slots") = slots,
                                                  Rcpp::Named("times") = s.outputTimes),
        Rcpp::Named("hist") = Rcpp::List::create(
            Rcpp::Named("numberOfIntervals") = static_cast<double>(h.numberOfIntervals),
            Rcpp::Named("numberOfBins") = static_cast<double>(h.numberOfBins),
            Rcpp::Named("numberOfRealizations") = static_cast<double>(h.numberOfRealizations),
            Rcpp::Named("numberOfSpecies") = static_cast<double>(h.numberOfSpecies),
            Rcpp::Named("times") = h.outputTimes, Rcpp::Named("histograms") = histograms));
}

// output_write_labels(file, labels)
VEXMORA_TEST_HOOK(output_write_labels) {
    IntervalOutput<PopulationVector>::writeLabelsToFile(Rcpp::as<std::string>(args["file"]), strings(args["labels"]));
    return R_NilValue;
}

// output_write_data(x, realization, file, printTime, append, highPrecision)
VEXMORA_TEST_HOOK(output_write_data) {
    collector(args["x"]).trajectoryOutput.writeDataToFile(
        Rcpp::as<std::size_t>(args["realization"]), Rcpp::as<std::string>(args["file"]),
        Rcpp::as<bool>(args["printTime"]), Rcpp::as<bool>(args["append"]), Rcpp::as<bool>(args["highPrecision"]));
    return R_NilValue;
}

// output_write_stats(x, what = "means" | "variances", file, printTime, append, highPrecision)
VEXMORA_TEST_HOOK(output_write_stats) {
    StatsOutput<PopulationVector>& s = collector(args["x"]).statsOutput;
    std::string file = Rcpp::as<std::string>(args["file"]);
    bool printTime = Rcpp::as<bool>(args["printTime"]), append = Rcpp::as<bool>(args["append"]),
         high = Rcpp::as<bool>(args["highPrecision"]);
    // Anything other than "means" writes the variances.
    if (Rcpp::as<std::string>(args["what"]) == "means") s.writeMeansToFile(file, printTime, append, high);
    else s.writeVariancesToFile(file, printTime, append, high);
    return R_NilValue;
}

// output_write_histograms(x, prefix, suffix, labels)
VEXMORA_TEST_HOOK(output_write_histograms) {
    collector(args["x"]).histogramOutput.writeHistogramsToFile(
        Rcpp::as<std::string>(args["prefix"]), Rcpp::as<std::string>(args["suffix"]), strings(args["labels"]));
    return R_NilValue;
}

// output_hist_new(bins, time, species): a single histogram
VEXMORA_TEST_HOOK(output_hist_new) {
    // The handle owns the histogram and deletes it through its finalizer, as in output_new. It
    // stands apart from any collector.
    return Rcpp::XPtr<Histogram>(new Histogram(Rcpp::as<std::size_t>(args["bins"]), Rcpp::as<std::size_t>(args["time"]),
                                               Rcpp::as<std::size_t>(args["species"])),
                                 true);
}

// output_hist_accumulate(h, values): accumulates the values in order
VEXMORA_TEST_HOOK(output_hist_accumulate) {
    Histogram& h = histogram(args["h"]);
    // Values add to whatever earlier calls left in h. An empty vector changes nothing, and the
    // current state is still returned.
    for (double v : doubles(args["values"])) h.accumulate(v);
    return histogramState(h);
}

VEXMORA_TEST_HOOK(output_hist_rebuild) {
    Histogram& h = histogram(args["h"]);
    // Changes h in place, so later hooks on the same handle see the rebuilt bins; the returned
    // list is only a copy.
    h.rebuild(Rcpp::as<double>(args["lower"]), Rcpp::as<double>(args["upper"]));
    return histogramState(h);
}

// output_hist_merge(h, g): merges g into h
VEXMORA_TEST_HOOK(output_hist_merge) {
    Histogram& h = histogram(args["h"]);
    // Only the state of h is returned; use output_hist_state on g to look at the other side after
    // the merge.
    h.merge(histogram(args["g"]));
    return histogramState(h);
}

VEXMORA_TEST_HOOK(output_hist_state) { return histogramState(histogram(args["h"])); }

// output_hist_write(h, label, file, times)
VEXMORA_TEST_HOOK(output_hist_write) {
    // A histogram stores a time index but no times, so the caller has to supply the output times,
    // along with the label.
    histogram(args["h"]).writeToFile(Rcpp::as<std::string>(args["label"]), Rcpp::as<std::string>(args["file"]),
                                     doubles(args["times"]));
    return R_NilValue;
}
