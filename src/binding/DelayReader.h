// The delayed reactions of a host model list: its element "delays", a list of
//   names                  the delayed reactions' names
//   counters               per delayed reaction, the 0-based state index of
//                          its firing counter
//   texts                  per delayed reaction, its delay
//   product_delay, product_target, product_amount   one entry per species a
//                          completion adds: the delayed reaction (1-based),
//                          the 0-based state index and the amount
// A model with delays always carries "events" (model/ModelDelays.h: the
// counters are state entries after the species), whose state names and
// parameters the delay texts read.  Every text was checked when the model
// was built; a text that fails here still stops the run with its message.
#ifndef VEXMORA_BINDING_DELAYREADER_H
#define VEXMORA_BINDING_DELAYREADER_H

#include <Rcpp.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "vexmora/model/Expression.h"
#include "vexmora/model/ModelDelays.h"
#include "vexmora/platform/Console.h"

namespace vexmora {
namespace binding {

inline bool hasDelays(const Rcpp::List& model) {
    if (!model.containsElementNamed("delays")) return false;
    return !Rf_isNull(model["delays"]);
}

inline ModelDelays readModelDelays(const Rcpp::List& model, const char* caller) {
    ModelDelays out;
    if (!model.containsElementNamed("events") || Rf_isNull(model["events"])) {
        console() << "Vexmora ERROR (" << caller << "): a model with delayed reactions needs its state layout\n";
        fatal(ErrorKind::model);
    }
    Rcpp::List x = Rcpp::as<Rcpp::List>(model["delays"]);
    Rcpp::List events = Rcpp::as<Rcpp::List>(model["events"]);
    const std::vector<std::string> stateNames = Rcpp::as<std::vector<std::string> >(events["state_names"]);
    const std::vector<std::string> parameterNames = Rcpp::as<std::vector<std::string> >(events["parameter_names"]);
    const std::vector<double> parameterValues = Rcpp::as<std::vector<double> >(events["parameter_values"]);
    std::unordered_map<std::string, int> state;
    std::unordered_map<std::string, double> parameters;
    for (std::size_t i = 0; i < stateNames.size(); ++i) state.emplace(stateNames[i], static_cast<int>(i));
    for (std::size_t i = 0; i < parameterNames.size() && i < parameterValues.size(); ++i)
        parameters.emplace(parameterNames[i], parameterValues[i]);
    auto resolve = [&](const std::string& name) {
        auto s = state.find(name);
        if (s != state.end()) return ExpressionSymbol::species(s->second);
        auto p = parameters.find(name);
        if (p != parameters.end()) return ExpressionSymbol::parameter(p->second);
        if (name == "t") return ExpressionSymbol::time();
        return ExpressionSymbol::unknown();
    };
    const std::vector<std::string> names = Rcpp::as<std::vector<std::string> >(x["names"]);
    const std::vector<int> counters = Rcpp::as<std::vector<int> >(x["counters"]);
    const std::vector<std::string> texts = Rcpp::as<std::vector<std::string> >(x["texts"]);
    const std::vector<int> productDelay = Rcpp::as<std::vector<int> >(x["product_delay"]);
    const std::vector<int> productTarget = Rcpp::as<std::vector<int> >(x["product_target"]);
    const std::vector<double> productAmount = Rcpp::as<std::vector<double> >(x["product_amount"]);
    const std::size_t n = names.size();
    auto invalid = [&]() {
        console() << "Vexmora ERROR (" << caller << "): the delayed reactions do not match the model's state\n";
        fatal(ErrorKind::model);
    };
    if (counters.size() != n || texts.size() != n || productTarget.size() != productDelay.size() ||
        productAmount.size() != productDelay.size())
        invalid();
    out.reactions.resize(n);
    for (std::size_t d = 0; d < n; ++d) {
        DelayedReaction& r = out.reactions[d];
        r.name = names[d];
        if (counters[d] < 0 || static_cast<std::size_t>(counters[d]) >= stateNames.size()) invalid();
        r.counter = static_cast<std::size_t>(counters[d]);
        ExpressionError error;
        ExpressionOptions options;
        options.draws = true;
        if (!compileExpression(texts[d], resolve, r.delay, error, options)) {
            console() << "Vexmora ERROR (" << caller << "): delay of reaction " << names[d] << " \"" << texts[d]
                      << "\": " << error.message << "\n";
            fatal(ErrorKind::model);
        }
    }
    for (std::size_t k = 0; k < productDelay.size(); ++k) {
        const int d = productDelay[k] - 1, target = productTarget[k];
        if (d < 0 || static_cast<std::size_t>(d) >= n || target < 0 ||
            static_cast<std::size_t>(target) >= stateNames.size() || !(productAmount[k] > 0.0))
            invalid();
        out.reactions[static_cast<std::size_t>(d)].products.emplace_back(static_cast<std::size_t>(target),
                                                                         productAmount[k]);
    }
    return out;
}

}  // namespace binding
}  // namespace vexmora

#endif
