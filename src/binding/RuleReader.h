// The variables of a host model list's rate rules: its element
// "rule_variables", the 0-based indices of the state entries (species, and
// parameters that follow a rule, which the host puts after the species) that
// a rate rule moves.  The host has added each rule as a reaction whose
// propensity is the rule's rate of change and whose only product is its
// variable; these entries are continuous for the hybrid method and for the
// reaction-rate equations whatever the partition.
#ifndef VEXMORA_BINDING_RULEREADER_H
#define VEXMORA_BINDING_RULEREADER_H

#include <Rcpp.h>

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
            fatal(FATAL_TERMINATING);
        }
        flags[static_cast<std::size_t>(s)] = 1;
    }
    return flags;
}

}  // namespace binding
}  // namespace vexmora

#endif
