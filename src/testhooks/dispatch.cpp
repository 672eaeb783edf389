#include "host/TestHooks.h"

extern "C" SEXP Vexmora2R_internalTest(SEXP nameSEXP, SEXP argsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    std::string name = Rcpp::as<std::string>(nameSEXP);
    Rcpp::List args = Rcpp::as<Rcpp::List>(argsSEXP);
    auto& hooks = VEXMORA::testing::registry();
    auto found = hooks.find(name);
    if (found == hooks.end()) Rcpp::stop("no internal test hook named " + name);
    rcpp_result_gen = found->second(args);
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP Vexmora2R_internalTestNames() {
    BEGIN_RCPP
    Rcpp::CharacterVector names;
    for (auto& entry : VEXMORA::testing::registry()) names.push_back(entry.first);
    return names;
    END_RCPP
}
