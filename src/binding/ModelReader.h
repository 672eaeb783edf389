// Reading the host model list into the core's model description, and the
// other R-to-core conversions of the entry points.
//
// Host layout (read by position, names ignored, extra elements ignored):
//   model            list(parameters, species, reactions)
//   parameter entry  c(id, expression)                     taken as a character vector
//   species entry    c(id, initialPopulationExpression)    taken as a character vector
//   reaction entry   list(id, rateText, reactants, products)
//   reference entry  list(speciesId, coefficient)           in reactants and products
// The reactions may also come as the columns of the R run functions (an
// object of class "vx_reactions", see ReactionColumns.h), read column by
// column without a list per reaction.
// A failure prints its reason and raises the fatal error; a value Rcpp cannot
// convert raises Rcpp's error.  Everything here runs on R's main thread.
#ifndef VEXMORA_BINDING_MODELREADER_H
#define VEXMORA_BINDING_MODELREADER_H

#include <Rcpp.h>

#include <string>
#include <vector>

#include "binding/ReactionColumns.h"
#include "vexmora/model/ModelDescription.h"
#include "vexmora/platform/Console.h"
#include "vexmora/run/RunSettings.h"

namespace vexmora {
namespace binding {

// Element i of the host model list as a list (converted with as.list when it
// is not one).  The list must have its three elements: parameters, species,
// reactions.
inline Rcpp::List modelElement(Rcpp::List& model, int i) {
    return Rcpp::as<Rcpp::List>(static_cast<SEXP>(model[i]));
}

inline void checkModelList(const Rcpp::List& model, const char* caller) {
    if (model.size() < 3) {
        console() << "Vexmora ERROR (" << caller
                  << "): the model list must have three elements (parameters, species, reactions), found "
                  << model.size() << "\n";
        fatal(ErrorKind::model);
    }
}

// The three elements of a host model list, each taken as a list, after the
// list itself has been checked.
struct HostModelLists {
    HostModelLists(Rcpp::List& model, const char* caller) {
        checkModelList(model, caller);
        parameters = modelElement(model, 0);
        species = modelElement(model, 1);
        reactions = modelElement(model, 2);
    }

    Rcpp::List parameters;
    Rcpp::List species;
    Rcpp::List reactions;
};

// Species names in species order: the first element of each species entry,
// taken as a character vector.
inline std::vector<std::string> getSpeciesList(Rcpp::List species) {
    std::vector<std::string> labels;
    labels.reserve(species.size());
    for (R_xlen_t i = 0; i < species.size(); ++i) {
        Rcpp::CharacterVector entry = Rcpp::as<Rcpp::CharacterVector>(static_cast<SEXP>(species[i]));
        if (entry.size() == 0) {
            console() << "Vexmora ERROR (getSpeciesList): species entry " << (i + 1) << " has no identifier\n";
            fatal(ErrorKind::model);
        }
        labels.push_back(Rcpp::as<std::string>(entry[0]));
    }
    return labels;
}

namespace detail {

inline std::string elementText(const Rcpp::CharacterVector& entry, R_xlen_t i) {
    return std::string(CHAR(STRING_ELT(entry, i)));
}

// Reference entry list(speciesId, coefficient); `number` is its 0-based
// position in the reactants or products list.
inline bool readReference(SEXP object, const char* kind, R_xlen_t number, const std::string& reactionId,
                          SpeciesReferenceDescription& reference) {
    Rcpp::List entry = Rcpp::as<Rcpp::List>(object);
    if (entry.size() < 2) {
        console() << "Vexmora ERROR (Input::recordReactionsList): " << kind << " entry " << (number + 1)
                  << " of reaction " << reactionId << " has fewer than 2 elements\n";
        return false;
    }
    reference.speciesId = Rcpp::as<std::string>(entry[0]);
    reference.coefficient = Rcpp::as<int>(entry[1]);
    if (reference.coefficient == NA_INTEGER) {
        console() << "Vexmora ERROR (Input::recordReactionsList): coefficient of " << kind << " "
                  << reference.speciesId << " in reaction " << reactionId << " is missing or out of range\n";
        return false;
    }
    return true;
}

// Parameter entries c(id, expression).  False (after a message) for an entry
// shorter than that.
inline bool readParameters(Rcpp::List parameters, ModelDescription& model) {
    for (R_xlen_t i = 0; i < parameters.size(); ++i) {
        Rcpp::CharacterVector entry = Rcpp::as<Rcpp::CharacterVector>(parameters[i]);
        if (entry.size() < 2) {
            console() << "Vexmora ERROR (Input::recordParametersList): parameter entry " << (i + 1)
                      << " has fewer than 2 elements\n";
            return false;
        }
        model.parameters.push_back(ParameterDescription{elementText(entry, 0), elementText(entry, 1)});
    }
    return true;
}

inline std::string charText(SEXP s) { return std::string(CHAR(s), static_cast<std::size_t>(LENGTH(s))); }

// Reactions held as columns: each reaction as readReactions() reads an
// entry, its rate "0" where it has none (a propensity replaces it).  Columns
// that do not fit together give false after a message.
inline bool readReactionColumns(SEXP reactions, ModelDescription& model) {
    ReactionColumns columns;
    const std::string problem = columns.read(reactions);
    if (!problem.empty()) {
        console() << "Vexmora ERROR (Input::recordReactionsList): " << problem << "\n";
        return false;
    }
    const R_xlen_t n = columns.size();
    model.reactions.reserve(model.reactions.size() + static_cast<std::size_t>(n));
    for (R_xlen_t j = 0; j < n; ++j) {
        ReactionDescription reaction;
        SEXP id = STRING_ELT(columns.name, j);
        SEXP rate = STRING_ELT(columns.rate, j);
        reaction.id = id == NA_STRING ? std::string("NA") : charText(id);
        reaction.rate = rate == NA_STRING ? std::string("0") : charText(rate);
        for (int side = 0; side < 2; ++side) {
            std::vector<SpeciesReferenceDescription>& refs = side == 0 ? reaction.reactants : reaction.products;
            refs.reserve(static_cast<std::size_t>(columns.end(side, j) - columns.begin(side, j)));
            for (R_xlen_t k = columns.begin(side, j); k < columns.end(side, j); ++k)
                refs.push_back(SpeciesReferenceDescription{charText(columns.speciesName(side, k)),
                                                           columns.coefficientOf(side, k)});
            if (side == 0) checkReactionOrder(reaction);
        }
        model.reactions.push_back(std::move(reaction));
    }
    return true;
}

// Reaction entries list(id, rate, reactants, products).  A reaction of order
// above 3 ends the reading as soon as its reactants are read; a short entry
// or a missing coefficient gives false after a message.
inline bool readReactions(Rcpp::List reactions, ModelDescription& model) {
    if (isReactionColumns(reactions)) return readReactionColumns(reactions, model);
    for (R_xlen_t i = 0; i < reactions.size(); ++i) {
        Rcpp::List entry = Rcpp::as<Rcpp::List>(reactions[i]);
        if (entry.size() < 4) {
            console() << "Vexmora ERROR (Input::recordReactionsList): reaction entry " << (i + 1)
                      << " has fewer than 4 elements\n";
            return false;
        }
        ReactionDescription reaction;
        reaction.id = Rcpp::as<std::string>(entry[0]);
        reaction.rate = Rcpp::as<std::string>(entry[1]);
        Rcpp::List reactants = Rcpp::as<Rcpp::List>(entry[2]);
        Rcpp::List products = Rcpp::as<Rcpp::List>(entry[3]);
        for (R_xlen_t r = 0; r < reactants.size(); ++r) {
            SpeciesReferenceDescription reference;
            if (!readReference(reactants[r], "reactant", r, reaction.id, reference)) return false;
            reaction.reactants.push_back(reference);
        }
        checkReactionOrder(reaction);
        for (R_xlen_t p = 0; p < products.size(); ++p) {
            SpeciesReferenceDescription reference;
            if (!readReference(products[p], "product", p, reaction.id, reference)) return false;
            reaction.products.push_back(reference);
        }
        model.reactions.push_back(reaction);
    }
    return true;
}

// Species entries c(id, initialPopulationExpression).
inline bool readSpecies(Rcpp::List species, ModelDescription& model) {
    for (R_xlen_t i = 0; i < species.size(); ++i) {
        Rcpp::CharacterVector entry = Rcpp::as<Rcpp::CharacterVector>(species[i]);
        if (entry.size() < 2) {
            console() << "Vexmora ERROR (Input::recordSpeciesList): species entry " << (i + 1)
                      << " has fewer than 2 elements\n";
            return false;
        }
        model.species.push_back(SpeciesDescription{elementText(entry, 0), elementText(entry, 1)});
    }
    return true;
}

}  // namespace detail

// The description of the model in the three host lists: parameters, then
// reactions, then species are read, each list completely before the next.
inline ModelDescription readModelDescription(const HostModelLists& lists) {
    ModelDescription model;
    if (!detail::readParameters(lists.parameters, model)) fatal(ErrorKind::model);
    if (!detail::readReactions(lists.reactions, model)) fatal(ErrorKind::model);
    if (!detail::readSpecies(lists.species, model)) fatal(ErrorKind::model);
    return model;
}

// The settings the two ensemble entry points share, converted with Rcpp's
// rules in argument order (the model first, by the caller; a failed
// conversion raises before anything is printed or written).
inline RunSettings ensembleSettings(SEXP outputDir, SEXP endTime, SEXP realizations, SEXP intervals,
                                         SEXP keepStats, SEXP keepTrajectories, SEXP keepHistograms, SEXP bins,
                                         SEXP seed, SEXP threads, const char* caller) {
    RunSettings settings;
    settings.outputDir = Rcpp::as<std::string>(outputDir);
    settings.endTime = Rcpp::as<double>(endTime);
    settings.realizations = Rcpp::as<int>(realizations);
    settings.intervals = Rcpp::as<int>(intervals);
    settings.keepStats = Rcpp::as<bool>(keepStats);
    settings.keepTrajectories = Rcpp::as<bool>(keepTrajectories);
    settings.keepHistograms = Rcpp::as<bool>(keepHistograms);
    settings.bins = Rcpp::as<int>(bins);
    settings.seed = checkedSeed(caller, Rcpp::as<double>(seed));
    settings.threads = Rcpp::as<int>(threads);
    return settings;
}

// The settings of the R run functions, from the named list R's
// range_settings() builds (see run_routines.cpp), checked once.
inline RunSettings readRunSettings(Rcpp::List list, const char* caller) {
    auto number = [&](const char* name) { return Rcpp::as<double>(list[name]); };
    auto flag = [&](const char* name) { return list.containsElementNamed(name) && Rcpp::as<bool>(list[name]); };
    RunSettings settings;
    settings.seed = checkedSeed(caller, number("seed"));
    settings.first = checkedWhole(caller, "first", number("first"));
    settings.realizations = static_cast<long long>(checkedWhole(caller, "count", number("count")));
    settings.method = checkedMethod(caller, Rcpp::as<std::string>(list["method"]));
    settings.endTime = number("end_time");
    settings.intervals = Rcpp::as<int>(list["intervals"]);
    settings.bins = Rcpp::as<int>(list["bins"]);
    settings.threads = Rcpp::as<int>(list["threads"]);
    settings.threadsFromWork = flag("threads_from_work");
    settings.epsilon = number("epsilon");
    settings.threshold = Rcpp::as<int>(list["threshold"]);
    settings.keepStats = flag("keep_stats");
    settings.keepTrajectories = flag("keep_trajectories");
    settings.keepHistograms = flag("keep_histograms");
    settings.keepEvents = flag("keep_events");
    if (list.containsElementNamed("stiff")) settings.stiff = Rcpp::as<int>(list["stiff"]);
    if (list.containsElementNamed("switching")) settings.switching = Rcpp::as<std::vector<double> >(list["switching"]);
    if (list.containsElementNamed("continuous")) {
        for (int s : Rcpp::as<std::vector<int> >(list["continuous"])) {
            if (s < 0) continue;
            if (settings.continuous.size() <= static_cast<std::size_t>(s))
                settings.continuous.resize(static_cast<std::size_t>(s) + 1, 0);
            settings.continuous[static_cast<std::size_t>(s)] = 1;
        }
    }
    if (list.containsElementNamed("times") && !Rf_isNull(list["times"]))
        settings.times = Rcpp::as<std::vector<double> >(list["times"]);
    checkRunSettings(caller, settings);
    return settings;
}

}  // namespace binding
}  // namespace vexmora

#endif
