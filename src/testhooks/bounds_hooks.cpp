// Test hooks for the interval bounds of compiled expressions over a window of
// time with the populations held.
#include <Rcpp.h>

#include <string>
#include <vector>

#include "testhooks/TestHooks.h"
#include "vexmora/model/Expression.h"
#include "vexmora/model/ExpressionBounds.h"

// expression_interval(text, species, populations, t0, t1, times): the
// interval of the standard-dialect text over [t0, t1], whether it may switch
// there, where its first switch lies, and its values at the given times.
VEXMORA_TEST_HOOK(expression_interval) {
    using namespace vexmora;
    const std::string text = Rcpp::as<std::string>(args["text"]);
    const std::vector<std::string> species = Rcpp::as<std::vector<std::string> >(args["species"]);
    const std::vector<double> populations = Rcpp::as<std::vector<double> >(args["populations"]);
    const double t0 = Rcpp::as<double>(args["t0"]), t1 = Rcpp::as<double>(args["t1"]);
    const std::vector<double> times = Rcpp::as<std::vector<double> >(args["times"]);
    auto resolve = [&](const std::string& name) {
        for (std::size_t i = 0; i < species.size(); ++i)
            if (species[i] == name) return ExpressionSymbol::species(static_cast<int>(i));
        if (name == "t") return ExpressionSymbol::time();
        return ExpressionSymbol::unknown();
    };
    Expression e;
    ExpressionError error;
    if (!compileExpression(text, ExpressionDialect::Standard, resolve, e, error)) Rcpp::stop(error.message);
    bool switches = true;
    const ExpressionInterval r = expressionInterval(e, populations, t0, t1, &switches);
    const ExpressionSwitch first = expressionFirstSwitch(e, populations, t0, t1);
    std::vector<double> values;
    for (double t : times) values.push_back(e(populations, t));
    return Rcpp::List::create(Rcpp::Named("lo") = r.lo, Rcpp::Named("hi") = r.hi,
                              Rcpp::Named("upper") = expressionUpperBound(e, populations, t0, t1),
                              Rcpp::Named("switches") = switches, Rcpp::Named("steady") = first.steady,
                              Rcpp::Named("past") = first.past, Rcpp::Named("values") = values);
}
