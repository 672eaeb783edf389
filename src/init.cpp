// Registration of the module's native routines with R.
#include "host/UserInterrupt.h"

#include <R_ext/Rdynload.h>

extern "C" {
SEXP Vexmora2R_ssaVexmora2RInterface(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_ssaSingleVexmora2RInterface(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_tauLeapingVexmora2RInterface(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                            SEXP);
SEXP Vexmora2R_internalTest(SEXP, SEXP);
SEXP Vexmora2R_internalTestNames();
}

static const R_CallMethodDef callMethods[] = {
    {"Vexmora2R_ssaVexmora2RInterface", (DL_FUNC)&Vexmora2R_ssaVexmora2RInterface, 11},
    {"Vexmora2R_ssaSingleVexmora2RInterface", (DL_FUNC)&Vexmora2R_ssaSingleVexmora2RInterface, 5},
    {"Vexmora2R_tauLeapingVexmora2RInterface", (DL_FUNC)&Vexmora2R_tauLeapingVexmora2RInterface, 13},
    {"Vexmora2R_internalTest", (DL_FUNC)&Vexmora2R_internalTest, 2},
    {"Vexmora2R_internalTestNames", (DL_FUNC)&Vexmora2R_internalTestNames, 0},
    {NULL, NULL, 0}};

extern "C" void R_init_Vexmora2R(DllInfo* dll) {
    R_registerRoutines(dll, NULL, callMethods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    VEXMORA::setMainThread();
}
