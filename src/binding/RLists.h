// Small builders of R values for the routines that answer with plain lists.
// They allocate, so they run on R's main thread only; the values handed to
// namedList() must be protected by the caller until it returns.
#ifndef VEXMORA_BINDING_RLISTS_H
#define VEXMORA_BINDING_RLISTS_H

#include <Rcpp.h>
#include <Rinternals.h>

#include <cstddef>
#include <vector>

namespace vexmora {
namespace binding {

// A character vector of the given (ASCII) names.
inline SEXP namesVector(const std::vector<const char*>& names) {
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(names.size())));
    for (std::size_t i = 0; i < names.size(); ++i) SET_STRING_ELT(nm, static_cast<R_xlen_t>(i), Rf_mkChar(names[i]));
    UNPROTECT(1);
    return nm;
}

// list(names[0] = values[0], ...).
inline SEXP namedList(const std::vector<const char*>& names, const std::vector<SEXP>& values) {
    const R_xlen_t n = static_cast<R_xlen_t>(names.size());
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) SET_VECTOR_ELT(out, i, values[static_cast<std::size_t>(i)]);
    Rf_setAttrib(out, R_NamesSymbol, namesVector(names));
    UNPROTECT(1);
    return out;
}

}  // namespace binding
}  // namespace vexmora

#endif
