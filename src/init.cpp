// Registration of the module's native routines with R, and of R as the
// platform of the simulation core.
//
// To add a routine: define it as extern "C" SEXP in a file under binding/
// (its body between VEXMORA_BEGIN_CALL and VEXMORA_END_CALL), declare it
// below and add its line to callMethods with its number of arguments.
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "binding/RPlatform.h"
#include "vexmora/platform/Platform.h"

extern "C" {
// Each routine returns SEXP and takes SEXP arguments, as R's .Call requires. With C linkage the
// symbol carries no parameter types, so if this file is compiled alone the linker cannot notice a
// declaration that disagrees with its definition. When src/package_unit.cpp includes both, the
// disagreement is a compile error.
SEXP Vexmora2R_ssaVexmora2RInterface(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_ssaSingleVexmora2RInterface(SEXP, SEXP, SEXP, SEXP, SEXP);
// Twelve parameters stand on this line and one on the next, which gives the 13 in its callMethods
// row.
SEXP Vexmora2R_tauLeapingVexmora2RInterface(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                            SEXP);
SEXP Vexmora2R_checkModelExpressions(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_drawModelValues(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_evaluateExpression(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_numberTexts(SEXP);
SEXP Vexmora2R_parseEquations(SEXP, SEXP);
// Differs from the routine above by one letter and takes 1 argument instead of 2. The cast in
// callMethods would hide a mix-up of the two, so check that name, pointer and count agree within a
// row.
SEXP Vexmora2R_parseEquation(SEXP);
SEXP Vexmora2R_matrixEntries(SEXP, SEXP);
SEXP Vexmora2R_hostPairs(SEXP, SEXP);
SEXP Vexmora2R_reactionEquations(SEXP, SEXP);
SEXP Vexmora2R_reactionRecords(SEXP, SEXP);
SEXP Vexmora2R_setRunControls(SEXP, SEXP);
SEXP Vexmora2R_runRange(SEXP, SEXP);
SEXP Vexmora2R_teamSize(SEXP);
// Empty parentheses mean no parameters in C++, so this routine and the next are registered with a
// count of 0.
SEXP Vexmora2R_usableProcessors();
SEXP Vexmora2R_methods();
SEXP Vexmora2R_checkRunSettings(SEXP);
SEXP Vexmora2R_autoMethod(SEXP, SEXP);
SEXP Vexmora2R_writeHistogramFiles(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_writeTabFiles(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_tabText(SEXP, SEXP, SEXP);
SEXP Vexmora2R_mergeStatBlocks(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_mergeHistograms(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_listDirectory(SEXP);
SEXP Vexmora2R_fileKind(SEXP);
SEXP Vexmora2R_adoptFileAttributes(SEXP, SEXP);
SEXP Vexmora2R_readTabFiles(SEXP, SEXP);
SEXP Vexmora2R_holdsHistogramFiles(SEXP);
SEXP Vexmora2R_readHistogramDirectory(SEXP, SEXP);
SEXP Vexmora2R_rateLawSingle(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_solveOde(SEXP, SEXP, SEXP);
SEXP Vexmora2R_mathmlFormulas(SEXP, SEXP);
SEXP Vexmora2R_productFactors(SEXP);
SEXP Vexmora2R_sbmlReactionColumns(SEXP, SEXP, SEXP);
SEXP Vexmora2R_formulasNaming(SEXP, SEXP, SEXP);
SEXP Vexmora2R_formulaVariables(SEXP);
SEXP Vexmora2R_tableRecords(SEXP);
SEXP Vexmora2R_sbmlItemAttributes(SEXP, SEXP, SEXP);
SEXP Vexmora2R_customPropensities(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_putLocals(SEXP, SEXP);
SEXP Vexmora2R_differenceLaws(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP Vexmora2R_mathmlTexts(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
#ifdef VEXMORA_TEST_HOOKS
// The same macro guards these declarations and their rows in callMethods, so both appear or vanish
// together. A build that defines it must also link the definitions, because the table takes the
// functions' addresses and would otherwise refer to undefined symbols.
SEXP Vexmora2R_internalTest(SEXP, SEXP);
SEXP Vexmora2R_internalTestNames();
#endif
}

// Each row holds the name R looks up, the function's address and its argument count. The cast to
// DL_FUNC discards the signature, so the compiler cannot check the count; R compares it with the
// arguments passed to .Call. Calling Vexmora2R_parseEquations with one argument, for example,
// gives an R error because its row says 2. R reads rows until it meets the NULL name, so a new row
// must stand before that last entry.
static const R_CallMethodDef callMethods[] = {
    {"Vexmora2R_ssaVexmora2RInterface", (DL_FUNC)&Vexmora2R_ssaVexmora2RInterface, 11},
    {"Vexmora2R_ssaSingleVexmora2RInterface", (DL_FUNC)&Vexmora2R_ssaSingleVexmora2RInterface, 5},
    {"Vexmora2R_tauLeapingVexmora2RInterface", (DL_FUNC)&Vexmora2R_tauLeapingVexmora2RInterface, 13},
    {"Vexmora2R_checkModelExpressions", (DL_FUNC)&Vexmora2R_checkModelExpressions, 6},
    {"Vexmora2R_drawModelValues", (DL_FUNC)&Vexmora2R_drawModelValues, 5},
    {"Vexmora2R_evaluateExpression", (DL_FUNC)&Vexmora2R_evaluateExpression, 7},
    {"Vexmora2R_numberTexts", (DL_FUNC)&Vexmora2R_numberTexts, 1},
    {"Vexmora2R_parseEquations", (DL_FUNC)&Vexmora2R_parseEquations, 2},
    {"Vexmora2R_parseEquation", (DL_FUNC)&Vexmora2R_parseEquation, 1},
    {"Vexmora2R_matrixEntries", (DL_FUNC)&Vexmora2R_matrixEntries, 2},
    {"Vexmora2R_hostPairs", (DL_FUNC)&Vexmora2R_hostPairs, 2},
    {"Vexmora2R_reactionEquations", (DL_FUNC)&Vexmora2R_reactionEquations, 2},
    {"Vexmora2R_reactionRecords", (DL_FUNC)&Vexmora2R_reactionRecords, 2},
    {"Vexmora2R_setRunControls", (DL_FUNC)&Vexmora2R_setRunControls, 2},
    {"Vexmora2R_runRange", (DL_FUNC)&Vexmora2R_runRange, 2},
    {"Vexmora2R_teamSize", (DL_FUNC)&Vexmora2R_teamSize, 1},
    {"Vexmora2R_usableProcessors", (DL_FUNC)&Vexmora2R_usableProcessors, 0},
    {"Vexmora2R_methods", (DL_FUNC)&Vexmora2R_methods, 0},
    {"Vexmora2R_checkRunSettings", (DL_FUNC)&Vexmora2R_checkRunSettings, 1},
    {"Vexmora2R_autoMethod", (DL_FUNC)&Vexmora2R_autoMethod, 2},
    {"Vexmora2R_writeHistogramFiles", (DL_FUNC)&Vexmora2R_writeHistogramFiles, 10},
    {"Vexmora2R_writeTabFiles", (DL_FUNC)&Vexmora2R_writeTabFiles, 6},
    {"Vexmora2R_tabText", (DL_FUNC)&Vexmora2R_tabText, 3},
    {"Vexmora2R_mergeStatBlocks", (DL_FUNC)&Vexmora2R_mergeStatBlocks, 6},
    {"Vexmora2R_mergeHistograms", (DL_FUNC)&Vexmora2R_mergeHistograms, 7},
    {"Vexmora2R_listDirectory", (DL_FUNC)&Vexmora2R_listDirectory, 1},
    {"Vexmora2R_fileKind", (DL_FUNC)&Vexmora2R_fileKind, 1},
    {"Vexmora2R_adoptFileAttributes", (DL_FUNC)&Vexmora2R_adoptFileAttributes, 2},
    {"Vexmora2R_readTabFiles", (DL_FUNC)&Vexmora2R_readTabFiles, 2},
    {"Vexmora2R_holdsHistogramFiles", (DL_FUNC)&Vexmora2R_holdsHistogramFiles, 1},
    {"Vexmora2R_readHistogramDirectory", (DL_FUNC)&Vexmora2R_readHistogramDirectory, 2},
    {"Vexmora2R_rateLawSingle", (DL_FUNC)&Vexmora2R_rateLawSingle, 5},
    {"Vexmora2R_solveOde", (DL_FUNC)&Vexmora2R_solveOde, 3},
    {"Vexmora2R_mathmlFormulas", (DL_FUNC)&Vexmora2R_mathmlFormulas, 2},
    {"Vexmora2R_productFactors", (DL_FUNC)&Vexmora2R_productFactors, 1},
    {"Vexmora2R_sbmlReactionColumns", (DL_FUNC)&Vexmora2R_sbmlReactionColumns, 3},
    {"Vexmora2R_formulasNaming", (DL_FUNC)&Vexmora2R_formulasNaming, 3},
    {"Vexmora2R_formulaVariables", (DL_FUNC)&Vexmora2R_formulaVariables, 1},
    {"Vexmora2R_tableRecords", (DL_FUNC)&Vexmora2R_tableRecords, 1},
    {"Vexmora2R_sbmlItemAttributes", (DL_FUNC)&Vexmora2R_sbmlItemAttributes, 3},
    {"Vexmora2R_customPropensities", (DL_FUNC)&Vexmora2R_customPropensities, 7},
    {"Vexmora2R_putLocals", (DL_FUNC)&Vexmora2R_putLocals, 2},
    {"Vexmora2R_differenceLaws", (DL_FUNC)&Vexmora2R_differenceLaws, 5},
    {"Vexmora2R_mathmlTexts", (DL_FUNC)&Vexmora2R_mathmlTexts, 8},
#ifdef VEXMORA_TEST_HOOKS
    // the package's own tests reach the library's classes through these;
    // they exist only in an install made by tools/install-package.R
    {"Vexmora2R_internalTest", (DL_FUNC)&Vexmora2R_internalTest, 2},
    {"Vexmora2R_internalTestNames", (DL_FUNC)&Vexmora2R_internalTestNames, 0},
#endif
    {NULL, NULL, 0}};

// R calls this function when it loads the shared library and finds it by name: R_init_ followed by
// the library's name. Renaming the package therefore means renaming it too. The NULLs stand for
// the .C, .Fortran and .External tables, which are not used. Passing FALSE to R_useDynamicSymbols
// limits lookup in this library to registered routines, so one that is defined but absent from
// callMethods is not found by name. The platform and main thread are set here, on the thread
// loading the library, before R code can call a routine.
extern "C" attribute_visible void R_init_Vexmora2R(DllInfo* dll) {
    R_registerRoutines(dll, NULL, callMethods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    vexmora::setPlatform(vexmora::binding::rPlatform());
    vexmora::setMainThread();
}
