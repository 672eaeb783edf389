// Settings of the runs that follow that are not arguments of the entry
// points: the progress callback and the time limit (see RPlatform).
#include <Rcpp.h>

#include "binding/RPlatform.h"

// callback: an R function(done, total) or NULL; seconds: a positive number,
// infinite for no limit.
extern "C" SEXP Vexmora2R_setRunControls(SEXP callback, SEXP seconds) {
    VEXMORA_BEGIN_CALL
    if (callback != R_NilValue && !Rf_isFunction(callback)) {
        Rcpp::stop("the progress callback must be a function or NULL");
    }
    const double limit = Rcpp::as<double>(seconds);
    if (!(limit > 0.0)) Rcpp::stop("the time limit must be a positive number of seconds");
    vexmora::binding::rPlatform().setRunControls(callback, limit);
    VEXMORA_END_CALL
}
