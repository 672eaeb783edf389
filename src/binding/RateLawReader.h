// A model with custom propensities from the host model list: the three lists
// as for every model, and a fourth element holding one propensity text per
// reaction (NA for a mass-action reaction; a list without it is a model of
// mass-action reactions only), and optionally an element named "bounds"
// with one bound text per reaction (NA where none is given).
#ifndef VEXMORA_BINDING_RATELAWREADER_H
#define VEXMORA_BINDING_RATELAWREADER_H

#include <Rcpp.h>

#include <string>
#include <vector>

#include "binding/ModelReader.h"
#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/RateLawModel.h"
#include "vexmora/platform/Console.h"

namespace vexmora {
namespace binding {

// whether the host list carries custom propensities
inline bool hasRateLaws(const Rcpp::List& model) { return model.size() > 3 && !Rf_isNull(model[3]); }

inline RateLawModel readRateLawModel(const ModelDescription& description, Rcpp::List& model, const char* caller) {
    std::vector<std::string> propensities(description.reactions.size());
    if (!hasRateLaws(model)) return RateLawModel(description, propensities);
    Rcpp::CharacterVector texts(static_cast<SEXP>(model[3]));
    if (static_cast<std::size_t>(texts.size()) != propensities.size()) {
        console() << "Vexmora ERROR (" << caller << "): " << propensities.size() << " reactions but " << texts.size()
                  << " propensity entries\n";
        fatal(FATAL_TERMINATING);
    }
    for (R_xlen_t j = 0; j < texts.size(); ++j)
        if (!Rcpp::CharacterVector::is_na(texts[j])) propensities[static_cast<std::size_t>(j)] = std::string(texts[j]);
    std::vector<std::string> bounds;
    if (model.containsElementNamed("bounds") && !Rf_isNull(model["bounds"])) {
        Rcpp::CharacterVector given(static_cast<SEXP>(model["bounds"]));
        bounds.resize(propensities.size());
        if (static_cast<std::size_t>(given.size()) != bounds.size()) {
            console() << "Vexmora ERROR (" << caller << "): " << bounds.size() << " reactions but " << given.size()
                      << " bound entries\n";
            fatal(FATAL_TERMINATING);
        }
        for (R_xlen_t j = 0; j < given.size(); ++j)
            if (!Rcpp::CharacterVector::is_na(given[j])) bounds[static_cast<std::size_t>(j)] = std::string(given[j]);
    }
    return RateLawModel(description, propensities, bounds);
}

}  // namespace binding
}  // namespace vexmora

#endif
