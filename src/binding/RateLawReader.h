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

// One text per reaction from an element of the host list (empty where NA;
// no texts at all when the element is NULL).
inline std::vector<std::string> perReactionTexts(SEXP element, std::size_t reactions,
                                                 const char* what, const char* caller) {
    std::vector<std::string> out;
    if (Rf_isNull(element)) return out;
    Rcpp::CharacterVector texts(element);
    if (static_cast<std::size_t>(texts.size()) != reactions) {
        console() << "Vexmora ERROR (" << caller << "): " << reactions << " reactions but " << texts.size() << " "
                  << what << " entries\n";
        fatal(ErrorKind::model);
    }
    out.resize(reactions);
    for (R_xlen_t j = 0; j < texts.size(); ++j)
        if (!Rcpp::CharacterVector::is_na(texts[j])) out[static_cast<std::size_t>(j)] = std::string(texts[j]);
    return out;
}

inline RateLawModel readRateLawModel(const ModelDescription& description, Rcpp::List& model, const char* caller) {
    const std::size_t reactions = description.reactions.size();
    if (!hasRateLaws(model)) return RateLawModel(description, std::vector<std::string>(reactions));
    const std::vector<std::string> propensities = perReactionTexts(model[3], reactions, "propensity", caller);
    const std::vector<std::string> bounds = perReactionTexts(
        model.containsElementNamed("bounds") ? static_cast<SEXP>(model["bounds"]) : R_NilValue, reactions, "bound",
        caller);
    return RateLawModel(description, propensities, bounds);
}

}  // namespace binding
}  // namespace vexmora

#endif
