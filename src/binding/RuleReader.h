// The variables of a host model list's rate rules: its element
// "rule_variables", the 0-based indices of the state entries (species, and
// parameters that follow a rule, which the host puts after the species) that
// a rate rule moves.  The host has added each rule as a reaction whose
// propensity is the rule's rate of change and whose only product is its
// variable, and gives the starting values of rule parameters in
// "rule_values"; these entries are continuous for the hybrid method and for the
// reaction-rate equations whatever the partition.
#ifndef VEXMORA_BINDING_RULEREADER_H
#define VEXMORA_BINDING_RULEREADER_H

#include <Rcpp.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "vexmora/platform/Console.h"

namespace vexmora {
namespace binding {

// one flag per state entry (entries of them), set for the rule variables
inline std::vector<char> readRuleVariables(const Rcpp::List& model, std::size_t entries, const char* caller) {
    std::vector<char> flags(entries, 0);
    if (!model.containsElementNamed("rule_variables") || Rf_isNull(model["rule_variables"])) return flags;
    for (int s : Rcpp::as<std::vector<int> >(model["rule_variables"])) {
        if (s < 0 || static_cast<std::size_t>(s) >= entries) {
            console() << "Vexmora ERROR (" << caller << "): a rate rule's variable is no entry of the state\n";
            fatal(ErrorKind::model);
        }
        flags[static_cast<std::size_t>(s)] = 1;
    }
    return flags;
}

// The starting values of the rule variables that the host gives beside the
// populations (element "rule_values", one per rule variable, NA where the
// entry's own initial population holds): per state entry, NaN where none.
inline std::vector<double> readRuleValues(const Rcpp::List& model, std::size_t entries) {
    std::vector<double> values(entries, std::nan(""));
    if (!model.containsElementNamed("rule_values") || Rf_isNull(model["rule_values"])) return values;
    const std::vector<int> at = Rcpp::as<std::vector<int> >(model["rule_variables"]);
    const std::vector<double> given = Rcpp::as<std::vector<double> >(model["rule_values"]);
    for (std::size_t i = 0; i < at.size() && i < given.size(); ++i)
        if (at[i] >= 0 && static_cast<std::size_t>(at[i]) < entries) values[static_cast<std::size_t>(at[i])] = given[i];
    return values;
}

}  // namespace binding
}  // namespace vexmora

#endif
