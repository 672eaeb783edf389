// Mass-action reaction-network model built from a model description, and its
// compilation into the products the solvers consume.
//
// Construction (on the calling thread) takes the description's records,
// evaluates every parameter, resolves every species reference and checks
// identifiers; a failure prints its reason and raises the fatal error.
// Afterwards the model is only read: the write operations are const and
// print only through console(), so worker threads may compile one shared
// model at the same time.
#ifndef VEXMORA_MODEL_MASSACTIONMODEL_H
#define VEXMORA_MODEL_MASSACTIONMODEL_H

#include "vexmora/platform/Console.h"
#include "vexmora/platform/Excerpt.h"
#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/ListOfParameters.h"
#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/model/StringCalculator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexmora {

namespace detail {

// Stoichiometry rows: the dense rows hold every species, the sparse rows an
// entry for every species the reaction names (a zero entry included).
inline void makeStoichiometryRow(ublas::vector<double>& row, std::size_t species) {
    row = ublas::vector<double>(species, 0.0);
}
inline void makeStoichiometryRow(ublas::mapped_vector<double>& row, std::size_t species) {
    row = ublas::mapped_vector<double>(species);
}
inline void addToStoichiometryRow(ublas::vector<double>& row, std::size_t s, double change) { row[s] += change; }
inline void addToStoichiometryRow(ublas::mapped_vector<double>& row, std::size_t s, double change) {
    double* stored = row.find_element(s);
    if (stored != nullptr) *stored += change;
    else row.insert_element(s, 0.0 + change);
}

// Species whose population a row changes (non-zero entries).
inline void changedSpecies(const ublas::vector<double>& row, std::vector<std::size_t>& out) {
    for (std::size_t s = 0; s < row.size(); ++s)
        if (row[s] != 0.0) out.push_back(s);
}
inline void changedSpecies(const ublas::mapped_vector<double>& row, std::vector<std::size_t>& out) {
    for (ublas::mapped_vector<double>::const_iterator it = row.begin(); it != row.end(); ++it)
        if (*it != 0.0) out.push_back(it.index());
}

}  // namespace detail

// Records, reading, checking and the compilation shared by the model
// classes; they differ only in how they write the stoichiometry and the
// dependency graph, so the base does not depend on the stoichiometry's form
// (and is compiled once for all of them).
template <typename PopulationVectorType, typename PropensitiesType, typename DependencyGraphType>
class MassActionModelBase {
public:
    class SpeciesReference {
    public:
        SpeciesReference() : index(0), stoichiometry(0) {}
        SpeciesReference(const std::string& id, int stoichiometry) : id(id), index(0), stoichiometry(stoichiometry) {}
        std::string id;
        unsigned int index;
        // the coefficient for a product, its negation for a reactant
        int stoichiometry;
    };

    class Species {
    public:
        Species() {}
        Species(const std::string& id, const std::string& initialPopulation)
            : id(id), initialPopulation(initialPopulation) {}
        std::string id;
        std::string initialPopulation;
        // reactions naming this species among their reactants, once per entry
        std::vector<int> dependentReactions;
    };

    class Reaction {
    public:
        Reaction() {}
        Reaction(const std::string& id, const std::string& rate) : id(id), rate(rate) {}
        std::string id;
        std::string rate;
        std::vector<SpeciesReference> reactants;
        std::vector<SpeciesReference> products;
    };

    explicit MassActionModelBase(const ModelDescription& model)
        : numberOfReactions(static_cast<int>(model.reactions.size())),
          numberOfSpecies(static_cast<int>(model.species.size())),
          numberOfParameters(static_cast<int>(model.parameters.size())),
          valuesComputed(model.valuesComputed),
          rateValues(model.rateValues),
          populationValues(model.populationValues) {
        for (const ParameterDescription& parameter : model.parameters)
            parametersList.parameters.push_back(Parameter(parameter.id, parameter.expression));
        for (const ReactionDescription& entry : model.reactions) {
            checkCoefficients(entry);
            checkReactionOrder(entry);
            reactionsList.push_back(Reaction(entry.id, entry.rate));
            Reaction& reaction = reactionsList.back();
            for (const SpeciesReferenceDescription& reactant : entry.reactants)
                reaction.reactants.push_back(SpeciesReference(reactant.speciesId, -reactant.coefficient));
            for (const SpeciesReferenceDescription& product : entry.products)
                reaction.products.push_back(SpeciesReference(product.speciesId, product.coefficient));
        }
        for (const SpeciesDescription& species : model.species)
            speciesList.push_back(Species(species.id, species.initialPopulation));
        // values computed by the host need no parameter
        if (!valuesComputed) {
            parametersList.linkParameters();
            if (!parametersList.calculateParameters()) fatal(ErrorKind::model);
        }
        if (!linkSpeciesAndReactions()) fatal(ErrorKind::model);
        if (!checkUniqueID()) fatal(ErrorKind::model);
    }

    // Resolve every reactant and product to the first species with its
    // identifier; reactants are recorded in the species' dependentReactions.
    bool linkSpeciesAndReactions() {
        std::unordered_map<std::string, unsigned int> firstSpecies;
        firstSpecies.reserve(speciesList.size());
        for (std::size_t s = 0; s < speciesList.size(); ++s)
            firstSpecies.emplace(speciesList[s].id, static_cast<unsigned int>(s));
        const auto findSpecies = [&firstSpecies](const std::string& id) {
            const auto found = firstSpecies.find(id);
            return found == firstSpecies.end() ? NoSpecies : found->second;
        };
        for (std::size_t i = 0; i < reactionsList.size(); ++i) {
            Reaction& reaction = reactionsList[i];
            for (std::size_t r = 0; r < reaction.reactants.size(); ++r) {
                const unsigned int s = findSpecies(reaction.reactants[r].id);
                if (s == NoSpecies) {
                    console() << "Vexmora ERROR (Input::linkSpeciesAndReactions): reactant " << reaction.reactants[r].id
                              << " in reaction " << reaction.id << " does not exist in SpeciesList\n";
                    return false;
                }
                speciesList[s].dependentReactions.push_back(static_cast<int>(i));
                reaction.reactants[r].index = s;
            }
            for (std::size_t p = 0; p < reaction.products.size(); ++p) {
                const unsigned int s = findSpecies(reaction.products[p].id);
                if (s == NoSpecies) {
                    console() << "Vexmora ERROR (Input::linkSpeciesAndReactions): product " << reaction.products[p].id
                              << " in reaction " << reaction.id << " does not exist in SpeciesList\n";
                    return false;
                }
                reaction.products[p].index = s;
            }
        }
        return true;
    }

    // Species identifiers must differ from each other and from every
    // parameter identifier, parameter identifiers from each other.
    bool checkUniqueID() const {
        const std::vector<Parameter>& parameters = parametersList.parameters;
        // An entry has a later namesake exactly when the last position of its
        // identifier lies after it; the findings come in the order of a
        // comparison of every pair.
        std::unordered_map<std::string, std::size_t> lastSpecies, lastParameter;
        lastSpecies.reserve(speciesList.size());
        lastParameter.reserve(parameters.size());
        for (std::size_t i = 0; i < speciesList.size(); ++i) lastSpecies[speciesList[i].id] = i;
        for (std::size_t l = 0; l < parameters.size(); ++l) lastParameter[parameters[l].id] = l;
        for (std::size_t i = 0; i < speciesList.size(); ++i) {
            if (lastSpecies[speciesList[i].id] > i) {
                console() << "Vexmora ERROR (Input::checkUniqueID): there are two species having the same ID \""
                          << speciesList[i].id << "\"\n";
                return false;
            }
            if (lastParameter.count(speciesList[i].id) != 0) {
                console() << "Vexmora ERROR (Input::checkUniqueID): there are one species and one parameter "
                             "having the same ID \""
                          << speciesList[i].id << "\"\n";
                return false;
            }
        }
        for (std::size_t l = 0; l < parameters.size(); ++l) {
            if (lastParameter[parameters[l].id] > l) {
                console() << "Vexmora ERROR (Input::checkUniqueID): there are two parameters having the same ID \""
                          << parameters[l].id << "\"\n";
                return false;
            }
        }
        return true;
    }

    // Initial populations, rounded to whole numbers (halves up).  A value that
    // is not a whole number is reported with 10 significant digits; the
    // console keeps that precision.
    PopulationVectorType writeInitialPopulation() const {
        PopulationVectorType population(speciesList.size());
        for (std::size_t s = 0; s < speciesList.size(); ++s) {
            const Species& species = speciesList[s];
            double value = valuesComputed ? populationValues[s] : 0.0;
            const bool evaluated = valuesComputed ||
                evaluateText(species.initialPopulation, "Vexmora ERROR (Input::populationCalculation): while calculating rate ",
                             "Vexmora ERROR (Input::populationCalculation): while calculating initial population ", value);
            if (evaluated && !std::isfinite(value)) {
                console() << "Vexmora ERROR (Input::writeInitialPopulation): initial population of " << species.id
                          << " is not a finite number\n";
                fatal(ErrorKind::model, FATAL_POPULATION, {species.id});
            }
            double rounded = 0.0;
            if (evaluated) {
                rounded = std::floor(value + 0.5);
                if (std::fabs(rounded - value) > 1e-7) {
                    std::ostream& out = console();
                    out.precision(10);
                    out << "Vexmora WARNING (Input::populationCalculation): population was rounded from " << value
                        << " to " << rounded << "\n";
                }
            }
            if (!evaluated) {
                console() << "Vexmora ERROR (Input::writeInitialPopulation): while calculating initial population of "
                          << species.id << "\n";
                fatal(ErrorKind::model, FATAL_POPULATION, {species.id});
            }
            population[s] = rounded;
        }
        return population;
    }

    // One mass-action propensity functor per reaction, chosen from the
    // reactant entries.
    PropensitiesType writePropensities() const {
        PropensitiesType propensities;
        for (std::size_t j = 0; j < reactionsList.size(); ++j) {
            const Reaction& reaction = reactionsList[j];
            double k = valuesComputed ? rateValues[j] : 0.0;
            if (!valuesComputed && !evaluateText(reaction.rate, "Vexmora ERROR (Input_mass_action::rateCalculation): while calculating rate ",
                              "Vexmora ERROR (Input_mass_action::rateCalculation): while calculating rate ", k)) {
                console() << "Vexmora ERROR (Input_mass_action::writePropensities): while calculating rate of reaction "
                          << reaction.id << "\n";
                fatal(ErrorKind::model, FATAL_TERMINATING, {reaction.id});
            }
            if (!std::isfinite(k)) {
                console() << "Vexmora ERROR (Input_mass_action::writePropensities): rate of reaction " << reaction.id
                          << " is not a finite number\n";
                fatal(ErrorKind::model, FATAL_TERMINATING, {reaction.id});
            }

            const std::vector<SpeciesReference>& reactants = reaction.reactants;
            bool supported = true;
            switch (reactants.size()) {
                case 0: propensities.pushConstantPropensity(k); break;
                case 1: {
                    const int a = static_cast<int>(reactants[0].index);
                    switch (-reactants[0].stoichiometry) {
                        case 1: propensities.pushSimplePropensity(k, a); break;
                        case 2: propensities.pushSimplePropensity(k, a, a); break;
                        case 3: propensities.pushSimplePropensity(k, a, a, a); break;
                        default: supported = false;
                    }
                    break;
                }
                case 2: {
                    const int a = static_cast<int>(reactants[0].index), b = static_cast<int>(reactants[1].index);
                    const int qa = -reactants[0].stoichiometry, qb = -reactants[1].stoichiometry;
                    if (qa == 1 && qb == 1) propensities.pushSimplePropensity(k, a, b);
                    else if (qa == 1 && qb == 2) propensities.pushSimplePropensity(k, a, b, b);
                    else if (qa == 2 && qb == 1) propensities.pushSimplePropensity(k, a, a, b);
                    else supported = false;
                    break;
                }
                case 3: {
                    if (-reactants[0].stoichiometry == 1 && -reactants[1].stoichiometry == 1 &&
                        -reactants[2].stoichiometry == 1)
                        propensities.pushSimplePropensity(k, static_cast<int>(reactants[0].index),
                                                          static_cast<int>(reactants[1].index),
                                                          static_cast<int>(reactants[2].index));
                    else supported = false;
                    break;
                }
                default:
                    console() << "Vexmora ERROR (Input_mass_action::writePropensities): more than 3 reactants in "
                                 "mass-action reaction "
                              << reaction.id << "\n";
                    fatal(ErrorKind::model, FATAL_TERMINATING, {reaction.id});
            }
            if (!supported) {
                console() << "Vexmora ERROR (Input_mass_action::writePropensities): currently the highest order "
                             "mass-action reaction supported is tri-molecular reaction while Reaction "
                          << reaction.id << " is not\n";
                fatal(ErrorKind::model, FATAL_TERMINATING, {reaction.id});
            }
        }
        return propensities;
    }

    int numberOfReactions;
    int numberOfSpecies;
    int numberOfParameters;
    ListOfParameters parametersList;
    std::vector<Species> speciesList;
    std::vector<Reaction> reactionsList;
    StringCalculator calculator;
    // values computed by the host (see ModelDescription)
    bool valuesComputed;
    std::vector<double> rateValues;
    std::vector<double> populationValues;

protected:
    static constexpr unsigned int NoSpecies = 4294967295u;

    // Rows of net changes, reactants first, then products, in host order.
    template <typename RowsType>
    RowsType buildStoichiometryRows() const {
        RowsType rows(reactionsList.size());
        for (std::size_t j = 0; j < reactionsList.size(); ++j) {
            detail::makeStoichiometryRow(rows[j], speciesList.size());
            const Reaction& reaction = reactionsList[j];
            for (std::size_t r = 0; r < reaction.reactants.size(); ++r)
                detail::addToStoichiometryRow(rows[j], reaction.reactants[r].index,
                                              static_cast<double>(reaction.reactants[r].stoichiometry));
            for (std::size_t p = 0; p < reaction.products.size(); ++p)
                detail::addToStoichiometryRow(rows[j], reaction.products[p].index,
                                              static_cast<double>(reaction.products[p].stoichiometry));
        }
        return rows;
    }

    // Entry j: every reaction that has as reactant a species reaction j
    // changes (changed[j]) or a species that is itself a reactant of j.
    DependencyGraphType buildDependencyGraph(const std::vector<std::vector<std::size_t> >& changed) const {
        typedef typename DependencyGraphType::value_type List;
        DependencyGraphType graph(reactionsList.size());
        // listedIn[k] == j + 1: reaction k is already in list j
        std::vector<std::size_t> listedIn(reactionsList.size(), 0);
        for (std::size_t j = 0; j < reactionsList.size(); ++j) {
            List& list = graph[j];
            const auto collect = [&](const std::vector<int>& reactions) {
                for (std::size_t i = 0; i < reactions.size(); ++i) {
                    const std::size_t k = static_cast<std::size_t>(reactions[i]);
                    if (listedIn[k] == j + 1) continue;
                    listedIn[k] = j + 1;
                    list.push_back(static_cast<typename List::value_type>(k));
                }
            };
            for (std::size_t c = 0; c < changed[j].size(); ++c) collect(speciesList[changed[j][c]].dependentReactions);
            const std::vector<SpeciesReference>& reactants = reactionsList[j].reactants;
            for (std::size_t r = 0; r < reactants.size(); ++r) collect(speciesList[reactants[r].index].dependentReactions);
            std::sort(list.begin(), list.end());
        }
        return graph;
    }

private:
    // Evaluate a rate or initial-population text: the parameters it names
    // must be calculated (they are after construction; the table is not
    // changed here), then it is substituted and evaluated.
    bool evaluateText(const std::string& text, const char* parameterFailure, const char* substitutionFailure,
                      double& value) const {
        const std::vector<unsigned int> referenced = parametersList.analyzeParameterExpression(text);
        for (std::size_t r = 0; r < referenced.size(); ++r) {
            if (parametersList.parameters[referenced[r]].calculationFlag != 1) {
                console() << parameterFailure << excerpt(text) << "\n";
                return false;
            }
        }
        const std::string substituted = parametersList.parameterSubstitution(text);
        if (substituted.empty()) {
            console() << substitutionFailure << excerpt(text) << "\n";
            return false;
        }
        return calculator.evaluate(substituted, value);
    }
};

// The model with dense or sparse stoichiometry rows (the instantiation
// chooses: DenseStoichiometry or SparseStoichiometry).
template <typename PopulationVectorType, typename StoichiometryType, typename PropensitiesType,
          typename DependencyGraphType>
class MassActionModel
    : public MassActionModelBase<PopulationVectorType, PropensitiesType, DependencyGraphType> {
    typedef MassActionModelBase<PopulationVectorType, PropensitiesType, DependencyGraphType> Base;

public:
    typedef typename Base::Species Species;
    typedef typename Base::Reaction Reaction;
    typedef typename Base::SpeciesReference SpeciesReference;

    explicit MassActionModel(const ModelDescription& model) : Base(model) {}

    // Row j: the net change of the species when reaction j fires once.
    StoichiometryType writeStoichiometry() const { return this->template buildStoichiometryRows<StoichiometryType>(); }

    // Entry j: the reactions to recompute after reaction j fires, ascending.
    DependencyGraphType writeDependencyGraph() const {
        const StoichiometryType rows = writeStoichiometry();
        std::vector<std::vector<std::size_t> > changed(rows.size());
        for (std::size_t j = 0; j < rows.size(); ++j) detail::changedSpecies(rows[j], changed[j]);
        return this->buildDependencyGraph(changed);
    }
};

}  // namespace vexmora

#endif
