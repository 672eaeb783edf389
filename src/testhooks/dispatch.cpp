/*
 * Lets R call a test hook by name through one entry point, finding it in the shared registry whose
 * names the other entry point returns; an unknown name raises an R error before any hook runs.
 */
#include "binding/RPlatform.h"
#include "testhooks/TestHooks.h"

extern "C" SEXP Vexmora2R_internalTest(SEXP nameSEXP, SEXP argsSEXP) {
    VEXMORA_BEGIN_CALL
    Rcpp::RObject rcpp_result_gen;
    std::string name = Rcpp::as<std::string>(nameSEXP);
    Rcpp::List args = Rcpp::as<Rcpp::List>(argsSEXP);
    auto& hooks = vexmora::testing::registry();
    auto found = hooks.find(name);
    if (found == hooks.end()) Rcpp::stop("no internal test hook named " + name);
    rcpp_result_gen = found->second(args);
    return rcpp_result_gen;
    VEXMORA_END_CALL
}

extern "C" SEXP Vexmora2R_internalTestNames() {
    VEXMORA_BEGIN_CALL
    Rcpp::CharacterVector names;
    for (auto& entry : vexmora::testing::registry()) names.push_back(entry.first);
    return names;
    VEXMORA_END_CALL
}
