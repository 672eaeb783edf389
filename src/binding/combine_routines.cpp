// The arithmetic of vx_combine(): the pairwise statistics merge and the
// histogram layout merge of the core (output/StatsOutput.h,
// output/HistogramOutput.h) on the blocks and histograms R holds.  Both run
// on R's main thread.
#include <Rcpp.h>

#include <cstddef>
#include <vector>

#include "binding/RLists.h"
#include "binding/RPlatform.h"
#include "vexmora/output/HistogramOutput.h"
#include "vexmora/output/StatsOutput.h"

using vexmora::binding::namedList;

extern "C" {

// Statistics block a (aCount realizations) merged with the block b after it:
// list(mean, m2), shaped as a's.
SEXP Vexmora2R_mergeStatBlocks(SEXP aMean, SEXP aM2, SEXP aCount, SEXP bMean, SEXP bM2, SEXP bCount) {
    VEXMORA_BEGIN_CALL
    const R_xlen_t n = XLENGTH(aMean);
    if (TYPEOF(aMean) != REALSXP || TYPEOF(aM2) != REALSXP || TYPEOF(bMean) != REALSXP || TYPEOF(bM2) != REALSXP ||
        XLENGTH(aM2) != n || XLENGTH(bMean) != n || XLENGTH(bM2) != n)
        Rcpp::stop("merging statistics: blocks of different shapes");
    SEXP mean = PROTECT(Rf_duplicate(aMean));
    SEXP m2 = PROTECT(Rf_duplicate(aM2));
    vexmora::mergeStatValues(REAL(mean), REAL(m2), Rf_asReal(aCount), REAL(bMean), REAL(bM2), Rf_asReal(bCount), 0,
                             static_cast<std::size_t>(n));
    SEXP out = namedList({"mean", "m2"}, {mean, m2});
    UNPROTECT(2);
    return out;
    VEXMORA_END_CALL
}

// Histograms b added to histograms a exactly, column by column (one histogram
// of `bins` bins per column of the count matrices; layouts lower and width
// per column), each layout then normalised as a run leaves it:
// list(lower, width, counts), shaped as a's.
SEXP Vexmora2R_mergeHistograms(SEXP lowerA, SEXP widthA, SEXP countsA, SEXP lowerB, SEXP widthB, SEXP countsB,
                               SEXP binsSexp) {
    VEXMORA_BEGIN_CALL
    const R_xlen_t groups = XLENGTH(lowerA);
    const std::size_t bins = static_cast<std::size_t>(Rf_asInteger(binsSexp));
    if (TYPEOF(lowerA) != REALSXP || TYPEOF(widthA) != REALSXP || TYPEOF(countsA) != REALSXP ||
        TYPEOF(lowerB) != REALSXP || TYPEOF(widthB) != REALSXP || TYPEOF(countsB) != REALSXP ||
        XLENGTH(widthA) != groups || XLENGTH(lowerB) != groups || XLENGTH(widthB) != groups || bins == 0 ||
        static_cast<std::size_t>(XLENGTH(countsA)) != bins * static_cast<std::size_t>(groups) ||
        XLENGTH(countsB) != XLENGTH(countsA))
        Rcpp::stop("merging histograms: histograms of different shapes");
    SEXP lower = PROTECT(Rf_duplicate(lowerA));
    SEXP width = PROTECT(Rf_duplicate(widthA));
    SEXP counts = PROTECT(Rf_duplicate(countsA));
    std::vector<double> scratch;
    for (R_xlen_t g = 0; g < groups; ++g) {
        double* column = REAL(counts) + static_cast<std::size_t>(g) * bins;
        double& l = REAL(lower)[g];
        if (!vexmora::mergeHistogramCounts(l, REAL(width)[g], column, REAL(lowerB)[g], REAL(widthB)[g],
                                           REAL(countsB) + static_cast<std::size_t>(g) * bins, bins, scratch))
            Rcpp::stop("merging histograms: a histogram whose layout is not aligned");
        vexmora::normaliseHistogramLayout(l, REAL(width)[g], column, bins);
    }
    SEXP out = namedList({"lower", "width", "counts"}, {lower, width, counts});
    UNPROTECT(3);
    return out;
    VEXMORA_END_CALL
}
}
