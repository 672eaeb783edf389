// Reaction networks whose reactions carry either a mass-action rate constant
// or a propensity of any rate law (a compiled Expression), and their
// compilation into the products the solvers consume.
//
// Every parameter, population, rate and propensity text is compiled by the
// expression compiler at full double precision.  Mass-action reactions keep
// the seven fixed functor forms; a custom reaction evaluates its program.
// Both kinds live in one RateLawPropensitySet, which the solvers use like the
// mass-action set: size(), operator()(j, population) and operator[] for
// renumbering.  The dependency graph comes from the species each propensity
// reads: after reaction j fires, the reactions that read a species whose
// population j changes are recomputed (and those that read the time, after
// every event).
//
// A custom propensity that evaluates to a negative or non-finite number stops
// the run with a message naming the reaction, the time and the populations
// it read.  A custom reaction that fires while a species it consumes is
// short (its propensity is positive there) stops the run as well: firing it
// would make that population negative.
//
// Propensities that read the time change between events.  The exact solvers
// sample them by thinning (solvers/TimeThinning.h): they call maskTimed(),
// after which such an entry evaluates to 0 through operator() (the solver's
// own selection sees only the reactions that do not read the time), and they
// read its value at a time through timedValue and an upper bound over a
// window of time with the populations held through timedBound: the bound
// the model gives for the reaction, or else the interval bound of its
// program (ExpressionBounds.h).
#ifndef VEXMORA_MODEL_RATELAWMODEL_H
#define VEXMORA_MODEL_RATELAWMODEL_H

#include "vexmora/platform/Console.h"
#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/Expression.h"
#include "vexmora/model/ExpressionBounds.h"
#include "vexmora/model/MassActionModel.h"
#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/ModelExpressions.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/model/PropensitySetTraits.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace vexmora {

// What the copies of a propensity set share and never change.
struct RateLawShared {
    std::vector<Expression> expressions;
    // per expression, the bound the model gives for it (an empty program
    // when none is given)
    std::vector<Expression> bounds;
    std::vector<std::string> reactionIds;
    std::vector<std::string> speciesIds;
};

// One reaction's propensity: a mass-action form, or expression number
// `expression` of the shared table.
template <typename PopulationVectorType>
struct RateLawPropensity {
    CustomSimplePropensity<PopulationVectorType> massAction;
    int expression;  // -1 for a mass-action reaction
    int reaction;    // the reaction's index in the model, for messages
    // the expression itself (in the shared table, which outlives every set
    // copied from it), or null for a mass-action reaction
    const Expression* program;
    // the bound given for it, or null
    const Expression* bound;
    // whether the program reads the time, and whether operator() leaves it
    // to the thinning of the solver (evaluating to 0)
    bool timed;
    bool thinned;
    // the species a custom reaction consumes and by how much (net), checked
    // before it fires
    std::vector<std::pair<int, double> > consumed;
};

template <typename PopulationVectorType>
class RateLawPropensitySet {
public:
    typedef RateLawPropensity<PopulationVectorType> EntryType;

    std::size_t size() const { return entries.size(); }

    double operator()(std::size_t j, PopulationVectorType& population) {
        EntryType& entry = entries[j];
        if (entry.program == nullptr) return entry.massAction(population);
        if (entry.thinned) return 0.0;
        const double time = clock ? *clock : 0.0;
        const double value = (*entry.program)(population, time);
        if (!(value >= 0.0 && value <= std::numeric_limits<double>::max())) refuse(entry, population, value, time);
        return value;
    }

    // Leaves every propensity that reads the time to the solver's thinning;
    // the indices of those reactions go to `timed`, ascending.
    void maskTimed(std::vector<std::size_t>& timed) {
        timed.clear();
        for (std::size_t j = 0; j < entries.size(); ++j) {
            entries[j].thinned = entries[j].timed;
            if (entries[j].timed) timed.push_back(j);
        }
    }

    // the propensity of a reaction that reads the time, at time t, checked as
    // operator() checks it
    double timedValue(std::size_t j, const PopulationVectorType& population, double t) const {
        const EntryType& entry = entries[j];
        const double value = (*entry.program)(population, t);
        if (!(value >= 0.0 && value <= std::numeric_limits<double>::max())) refuse(entry, population, value, t);
        return value;
    }

    // An upper bound of that propensity for t in [t0, t1] with the
    // populations held: the given bound (evaluated at t0), or else the
    // interval bound of the program; +infinity when none is known.
    double timedBound(std::size_t j, const PopulationVectorType& population, double t0, double t1) const {
        const EntryType& entry = entries[j];
        if (entry.bound != nullptr) {
            const double b = (*entry.bound)(population, t0);
            if (!(b >= 0.0 && b <= std::numeric_limits<double>::max())) {
                console() << "Vexmora ERROR (RateLawPropensitySet): the bound given for reaction "
                          << reactionId(entry) << " is " << b << ", not a finite number of at least 0, at time " << t0
                          << "\n";
                fatal(FATAL_TERMINATING);
            }
            return b;
        }
        return expressionUpperBound(*entry.program, population, t0, t1);
    }

    // Both ends of that propensity for t in [t0, t1] (the lower end at least
    // 0, the upper end as timedBound gives it).
    ExpressionInterval timedInterval(std::size_t j, const PopulationVectorType& population, double t0,
                                     double t1) const {
        const EntryType& entry = entries[j];
        if (entry.bound != nullptr) return ExpressionInterval{0.0, timedBound(j, population, t0, t1)};
        const ExpressionInterval r = expressionInterval(*entry.program, population, t0, t1);
        const double infinity = std::numeric_limits<double>::infinity();
        const double hi = r.hi < infinity ? r.hi + std::fabs(r.hi) * 1e-12 + std::numeric_limits<double>::min()
                                          : infinity;
        return ExpressionInterval{r.lo > 0.0 ? r.lo : 0.0, hi};
    }

    bool hasGivenBound(std::size_t j) const { return entries[j].bound != nullptr; }

    // A propensity found above the bound it was sampled under.
    [[noreturn]] void boundExceeded(std::size_t j, double value, double bound, double t) const {
        const EntryType& entry = entries[j];
        std::ostream& out = console();
        out.precision(15);
        if (entry.bound != nullptr) {
            out << "Vexmora ERROR (RateLawPropensitySet): the propensity of reaction " << reactionId(entry) << " is "
                << value << " at time " << t << ", above the bound " << bound
                << " given for it; a bound must be at least the propensity at every later time while the "
                   "populations are unchanged\n";
        } else {
            out << "Vexmora ERROR (RateLawPropensitySet): the propensity of reaction " << reactionId(entry) << " is "
                << value << " at time " << t << ", above its computed bound " << bound << "\n";
        }
        fatal(FATAL_TERMINATING);
    }

    // No bound of the propensity of reaction j over any window from time t.
    [[noreturn]] void unbounded(std::size_t j, double t) const {
        console() << "Vexmora ERROR (RateLawPropensitySet): the propensity of reaction " << reactionId(entries[j])
                  << " reads the time t, and no finite bound of it over a window of time from time " << t
                  << " could be computed from its expression; supply a bound for it (the 'bounds' argument of "
                     "vx_model())\n";
        fatal(FATAL_TERMINATING);
    }

    // Refuses to fire custom reaction j (propensity `value`) when a species
    // it consumes is short: that population would become negative.
    void checkConsumption(std::size_t j, const PopulationVectorType& population, double value, double t) const {
        const EntryType& entry = entries[j];
        for (const auto& c : entry.consumed) {
            const double have = population[static_cast<std::size_t>(c.first)];
            if (have >= c.second) continue;
            std::ostream& out = console();
            out.precision(15);
            out << "Vexmora ERROR (RateLawPropensitySet): reaction " << reactionId(entry) << " would make the population of "
                << shared->speciesIds[static_cast<std::size_t>(c.first)] << " negative: its propensity is " << value
                << " at time " << t << " while " << shared->speciesIds[static_cast<std::size_t>(c.first)] << " = "
                << have << "; a propensity must be 0 while a species the reaction consumes is short\n";
            fatal(FATAL_TERMINATING);
        }
    }

    EntryType& operator[](std::size_t j) { return entries[j]; }
    const EntryType& operator[](std::size_t j) const { return entries[j]; }

    // the solver's current time, read by propensities that use t and by the
    // messages
    void setClock(const double* time) { clock = time; }

    const Expression* expressionOf(std::size_t j) const {
        const int e = entries[j].expression;
        return e < 0 ? nullptr : &shared->expressions[static_cast<std::size_t>(e)];
    }

    std::vector<EntryType> entries;
    std::shared_ptr<const RateLawShared> shared;
    const double* clock = nullptr;

    // leap-size bound of the custom propensities (tau-leaping): per custom
    // reaction, the reactions that change a species it reads and their
    // changes of those species; filled by prepareLeapBound
    struct LeapPartners {
        std::size_t reaction;
        std::vector<std::size_t> partners;
        std::vector<double> changes;  // partners.size() x species read, row by row
    };
    std::vector<LeapPartners> leapPartners;
    std::vector<double> derivatives;

private:
    const std::string& reactionId(const EntryType& entry) const {
        return shared->reactionIds[static_cast<std::size_t>(entry.reaction)];
    }

    [[noreturn]] void refuse(const EntryType& entry, const PopulationVectorType& population, double value,
                             double time) const {
        const Expression& e = shared->expressions[static_cast<std::size_t>(entry.expression)];
        std::ostream& out = console();
        out << "Vexmora ERROR (RateLawPropensitySet): the propensity of reaction "
            << shared->reactionIds[static_cast<std::size_t>(entry.reaction)] << " is " << value
            << ", not a finite number of at least 0, at time " << time;
        if (!e.species.empty()) {
            out << " with populations ";
            for (std::size_t k = 0; k < e.species.size(); ++k) {
                const int s = e.species[k];
                out << (k ? ", " : "") << shared->speciesIds[static_cast<std::size_t>(s)] << " = "
                    << population[static_cast<std::size_t>(s)];
            }
        }
        out << "\n";
        fatal(FATAL_TERMINATING);
    }
};

// -- what the solvers ask of a propensity set (see PropensitySetTraits.h for
// the mass-action set) --

template <typename PopulationVectorType>
struct PropensitiesReadTime<RateLawPropensitySet<PopulationVectorType> > : std::true_type {};

// Custom propensities read the solver's current time (for t and for the
// messages of a refused propensity).  Call once the solver is in its place.
template <typename PopulationVectorType>
void attachPropensityClock(RateLawPropensitySet<PopulationVectorType>& set, const double* time) {
    set.setClock(time);
}

template <typename PopulationVectorType, typename Function>
void forEachSpeciesRead(const RateLawPropensitySet<PopulationVectorType>& set, std::size_t j, Function f) {
    const Expression* e = set.expressionOf(j);
    if (e == nullptr) {
        const auto& functor = set[j].massAction;
        for (int s : {functor.species1, functor.species2, functor.species3})
            if (s >= 0) f(static_cast<std::size_t>(s));
        return;
    }
    for (int s : e->species) f(static_cast<std::size_t>(s));
}

template <typename PopulationVectorType>
void prepareLeapBound(RateLawPropensitySet<PopulationVectorType>& set, const MatrixStoichiometry& matrix) {
    set.leapPartners.clear();
    // per species, the reactions that change it and by how much
    const std::size_t rows = matrix.size1();
    std::vector<std::vector<std::pair<std::size_t, double> > > changers(matrix.size2());
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t end = matrix.index1_data()[r + 1];
        for (std::size_t k = matrix.index1_data()[r]; k < end; ++k)
            if (matrix.value_data()[k] != 0.0)
                changers[matrix.index2_data()[k]].push_back(std::make_pair(r, matrix.value_data()[k]));
    }
    std::size_t widest = 0;
    for (std::size_t j = 0; j < set.size(); ++j) {
        const Expression* e = set.expressionOf(j);
        if (e == nullptr || e->species.empty()) continue;
        typename RateLawPropensitySet<PopulationVectorType>::LeapPartners entry;
        entry.reaction = j;
        const std::size_t width = e->species.size();
        widest = std::max(widest, width);
        std::unordered_map<std::size_t, std::size_t> row;  // partner -> its row in changes
        for (std::size_t i = 0; i < width; ++i) {
            for (const auto& change : changers[static_cast<std::size_t>(e->species[i])]) {
                auto found = row.find(change.first);
                std::size_t at;
                if (found == row.end()) {
                    at = entry.partners.size();
                    row.emplace(change.first, at);
                    entry.partners.push_back(change.first);
                    entry.changes.resize(entry.changes.size() + width, 0.0);
                } else {
                    at = found->second;
                }
                entry.changes[at * width + i] = change.second;
            }
        }
        set.leapPartners.push_back(std::move(entry));
    }
    set.derivatives.assign(widest, 0.0);
}

// The leap allowed by the custom propensities: the bound of Gillespie and
// Petzold (2003) on the expected change mu_j and its variance sigma_j^2 of
// every non-critical custom propensity a_j over a leap,
//   tau <= epsilon a0 / |mu_j|  and  tau <= (epsilon a0)^2 / sigma_j^2,
// with mu_j = sum_k f_jk a_k, sigma_j^2 = sum_k f_jk^2 a_k over the
// non-critical reactions k, and f_jk = sum_i (d a_j / d x_i) nu_ik the change
// of a_j when reaction k fires once (first order).  The partial derivatives
// come from the compiled expression by dual numbers.  Allocates nothing.
template <typename PopulationVectorType, typename CriticalFlagsType>
double customLeapBound(RateLawPropensitySet<PopulationVectorType>& set, const PopulationVectorType& population,
                       const std::vector<double>& propensities, const CriticalFlagsType& critical, double epsilon) {
    double bound = std::numeric_limits<double>::max();
    if (set.leapPartners.empty()) return bound;
    double a0 = 0.0;
    for (double a : propensities) a0 += a;
    if (!(a0 > 0.0)) return bound;
    const double allowed = epsilon * a0;
    const double time = set.clock ? *set.clock : 0.0;
    for (const auto& entry : set.leapPartners) {
        if (critical[entry.reaction]) continue;
        const Expression& e = *set.expressionOf(entry.reaction);
        const std::size_t width = e.species.size();
        for (std::size_t i = 0; i < width; ++i) set.derivatives[i] = e.derivative(population, e.species[i], time).d;
        double mu = 0.0, sigma2 = 0.0;
        for (std::size_t p = 0; p < entry.partners.size(); ++p) {
            const std::size_t k = entry.partners[p];
            if (critical[k]) continue;
            double f = 0.0;
            const double* changes = &entry.changes[p * width];
            for (std::size_t i = 0; i < width; ++i) f += set.derivatives[i] * changes[i];
            mu += f * propensities[k];
            sigma2 += f * f * propensities[k];
        }
        if (std::fabs(mu) > 0.0) bound = std::min(bound, allowed / std::fabs(mu));
        if (sigma2 > 0.0) bound = std::min(bound, allowed * allowed / sigma2);
    }
    return bound;
}

// -- the model ---------------------------------------------------------------

class RateLawModel {
public:
    typedef RateLawPropensitySet<PopulationVector> PropensitySet;

    // propensities[j] is the propensity text of reaction j, empty for a
    // mass-action reaction; bounds[j] (when bounds is not empty) the text of
    // an upper bound of that propensity over species and parameters, empty
    // where none is given
    RateLawModel(const ModelDescription& model, const std::vector<std::string>& propensities,
                 const std::vector<std::string>& bounds = std::vector<std::string>()) {
        ModelTexts texts;
        for (const ParameterDescription& p : model.parameters) {
            texts.parameterNames.push_back(p.id);
            texts.parameterTexts.push_back(p.expression);
        }
        std::unordered_map<std::string, std::size_t> speciesIndex;
        for (std::size_t s = 0; s < model.species.size(); ++s) {
            texts.speciesNames.push_back(model.species[s].id);
            texts.speciesTexts.push_back(model.species[s].initialPopulation);
            if (!speciesIndex.emplace(model.species[s].id, s).second) {
                console() << "Vexmora ERROR (RateLawModel): there are two species having the same ID \""
                          << model.species[s].id << "\"\n";
                fatal(ErrorKind::model);
            }
        }
        const std::size_t R = model.reactions.size();
        if (propensities.size() != R) {
            console() << "Vexmora ERROR (RateLawModel): " << R << " reactions but " << propensities.size()
                      << " propensity entries\n";
            fatal(ErrorKind::model);
        }
        reactants.resize(R);
        products.resize(R);
        for (std::size_t j = 0; j < R; ++j) {
            const ReactionDescription& reaction = model.reactions[j];
            texts.rateTexts.push_back(reaction.rate);
            texts.propensityTexts.push_back(propensities[j]);
            texts.hasPropensity.push_back(!propensities[j].empty());
            for (int side = 0; side < 2; ++side) {
                const auto& references = side == 0 ? reaction.reactants : reaction.products;
                auto& out = side == 0 ? reactants[j] : products[j];
                for (const SpeciesReferenceDescription& r : references) {
                    auto found = speciesIndex.find(r.speciesId);
                    if (found == speciesIndex.end()) {
                        console() << "Vexmora ERROR (RateLawModel): " << (side == 0 ? "reactant " : "product ")
                                  << r.speciesId << " in reaction " << reaction.id << " does not exist in SpeciesList\n";
                        fatal(ErrorKind::model);
                    }
                    out.push_back(std::make_pair(found->second, r.coefficient));
                }
            }
        }
        ModelExpressionProblem problem;
        ModelExpressionCompiler compiler(texts);
        if (!compiler.compile(compiled, problem)) refuseModelExpression(problem, model, "RateLawModel");
        for (std::size_t j = 0; j < R; ++j) {
            if (texts.hasPropensity[j]) continue;
            long long order = 0;
            for (const auto& r : reactants[j]) order += r.second;
            if (order > 3) {
                console() << "Vexmora ERROR (RateLawModel): reaction " << model.reactions[j].id
                          << " has order " << order << "; mass-action reactions of order above 3 need a propensity\n";
                fatal(ErrorKind::model);
            }
        }
        std::vector<Expression> givenBounds(R);
        if (!bounds.empty()) compileBounds(model, texts, bounds, givenBounds);
        auto shared = std::make_shared<RateLawShared>();
        for (std::size_t j = 0; j < R; ++j) shared->reactionIds.push_back(model.reactions[j].id);
        shared->speciesIds = texts.speciesNames;
        for (std::size_t j = 0; j < R; ++j) {
            if (!texts.hasPropensity[j]) continue;
            shared->expressions.push_back(compiled.propensities[j]);
            shared->bounds.push_back(givenBounds[j]);
        }
        this->shared = shared;
        hasPropensity = texts.hasPropensity;
    }

    // Whole-number populations; a value that is not whole is rounded (halves
    // up) with the warning of mass-action models.  The entries flagged in
    // `real` (continuous variables, when given) keep their values as they are.
    PopulationVector writeInitialPopulation(const std::vector<char>* real = nullptr) const {
        PopulationVector population(compiled.populations.size());
        for (std::size_t s = 0; s < compiled.populations.size(); ++s) {
            const double value = compiled.populations[s];
            if (real != nullptr && s < real->size() && (*real)[s]) {
                population[s] = value;
                continue;
            }
            const double rounded = std::floor(value + 0.5);
            if (std::fabs(rounded - value) > 1e-7) {
                std::ostream& out = console();
                out.precision(10);
                out << "Vexmora WARNING (Input::populationCalculation): population was rounded from " << value
                    << " to " << rounded << "\n";
            }
            population[s] = rounded;
        }
        return population;
    }

    PropensitySet writePropensities() const {
        typedef CustomSimplePropensity<PopulationVector> Simple;
        PropensitySet set;
        set.shared = shared;
        int expression = 0;
        for (std::size_t j = 0; j < reactants.size(); ++j) {
            typename PropensitySet::EntryType entry;
            entry.reaction = static_cast<int>(j);
            entry.bound = nullptr;
            entry.timed = false;
            entry.thinned = false;
            if (hasPropensity[j]) {
                const std::size_t e = static_cast<std::size_t>(expression);
                entry.expression = expression;
                entry.program = &shared->expressions[e];
                if (!shared->bounds[e].program.empty()) entry.bound = &shared->bounds[e];
                entry.timed = entry.program->readsTime;
                ++expression;
                entry.massAction = Simple();
                // the net amounts the reaction takes
                std::vector<double> change(compiled.populations.size(), 0.0);
                for (const auto& r : reactants[j]) change[r.first] -= r.second;
                for (const auto& p : products[j]) change[p.first] += p.second;
                for (const auto& r : reactants[j])
                    if (change[r.first] < 0.0) {
                        entry.consumed.push_back(std::make_pair(static_cast<int>(r.first), -change[r.first]));
                        change[r.first] = 0.0;
                    }
            } else {
                entry.expression = -1;
                entry.program = nullptr;
                entry.massAction = massActionForm(j);
            }
            set.entries.push_back(entry);
        }
        return set;
    }

    template <typename RowsType>
    RowsType writeStoichiometry() const {
        RowsType rows(reactants.size());
        for (std::size_t j = 0; j < reactants.size(); ++j) {
            detail::makeStoichiometryRow(rows[j], compiled.populations.size());
            for (const auto& r : reactants[j])
                detail::addToStoichiometryRow(rows[j], r.first, -static_cast<double>(r.second));
            for (const auto& p : products[j])
                detail::addToStoichiometryRow(rows[j], p.first, static_cast<double>(p.second));
        }
        return rows;
    }

    MatrixStoichiometry writeMatrixStoichiometry() const {
        const SparseStoichiometry rows = writeStoichiometry<SparseStoichiometry>();
        std::size_t stored = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) stored += rows[i].nnz();
        MatrixStoichiometry matrix(rows.size(), compiled.populations.size(), stored);
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (ublas::mapped_vector<double>::const_iterator it = rows[i].begin(); it != rows[i].end(); ++it)
                matrix.push_back(i, it.index(), *it);
        return matrix;
    }

    // Entry j: every reaction whose propensity reads a species that reaction
    // j changes, and every reaction whose propensity reads the time;
    // ascending, without duplicates.
    DependencyGraph writeDependencyGraph() const {
        const std::size_t R = reactants.size(), S = compiled.populations.size();
        std::vector<std::vector<std::size_t> > readers(S);
        std::vector<std::size_t> timed;
        int expression = 0;
        for (std::size_t k = 0; k < R; ++k) {
            if (hasPropensity[k]) {
                const Expression& e = shared->expressions[static_cast<std::size_t>(expression++)];
                for (int s : e.species) readers[static_cast<std::size_t>(s)].push_back(k);
                if (e.readsTime) timed.push_back(k);
            } else {
                for (const auto& r : reactants[k]) readers[r.first].push_back(k);
            }
        }
        std::vector<double> change(S, 0.0);
        DependencyGraph graph(R);
        for (std::size_t j = 0; j < R; ++j) {
            for (const auto& r : reactants[j]) change[r.first] -= r.second;
            for (const auto& p : products[j]) change[p.first] += p.second;
            std::vector<std::size_t>& list = graph[j];
            for (int side = 0; side < 2; ++side) {
                for (const auto& ref : side == 0 ? reactants[j] : products[j]) {
                    if (change[ref.first] != 0.0) list.insert(list.end(), readers[ref.first].begin(), readers[ref.first].end());
                }
            }
            for (const auto& r : reactants[j]) change[r.first] = 0.0;
            for (const auto& p : products[j]) change[p.first] = 0.0;
            list.insert(list.end(), timed.begin(), timed.end());
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
        return graph;
    }

    const std::vector<std::string>& speciesLabels() const { return shared->speciesIds; }

private:
    // The given bounds, compiled as propensities of the same species and
    // parameters; a bound may not read the time (it holds from the time it
    // is evaluated on, while the populations are unchanged).
    static void compileBounds(const ModelDescription& model, const ModelTexts& texts,
                              const std::vector<std::string>& bounds, std::vector<Expression>& out) {
        const std::size_t R = model.reactions.size();
        if (bounds.size() != R) {
            console() << "Vexmora ERROR (RateLawModel): " << R << " reactions but " << bounds.size()
                      << " bound entries\n";
            fatal(ErrorKind::model);
        }
        ModelTexts boundTexts = texts;
        for (std::size_t j = 0; j < R; ++j) {
            boundTexts.hasPropensity[j] = true;
            boundTexts.propensityTexts[j] = bounds[j].empty() ? std::string("0") : bounds[j];
        }
        ModelExpressions compiledBounds;
        ModelExpressionProblem problem;
        ModelExpressionCompiler compiler(boundTexts);
        if (!compiler.compile(compiledBounds, problem)) {
            console() << "Vexmora ERROR (RateLawModel): bound of reaction " << model.reactions[problem.index].id
                      << problem.message << "\n";
            fatal(ErrorKind::model);
        }
        for (std::size_t j = 0; j < R; ++j) {
            if (bounds[j].empty()) continue;
            if (compiledBounds.propensities[j].readsTime) {
                console() << "Vexmora ERROR (RateLawModel): the bound of reaction " << model.reactions[j].id
                          << " reads the time t; a bound is a number or an expression of species and parameters\n";
                fatal(ErrorKind::model);
            }
            out[j] = compiledBounds.propensities[j];
        }
    }

    // the mass-action form of reaction j from its reactant entries (the
    // table of the mass-action model)
    CustomSimplePropensity<PopulationVector> massActionForm(std::size_t j) const {
        CustomPropensitySet<PopulationVector> one;
        const double k = compiled.rates[j];
        const auto& r = reactants[j];
        std::vector<int> molecules;
        for (const auto& entry : r)
            for (int c = 0; c < entry.second; ++c) molecules.push_back(static_cast<int>(entry.first));
        switch (molecules.size()) {
            case 0: one.pushConstantPropensity(k); break;
            case 1: one.pushSimplePropensity(k, molecules[0]); break;
            case 2: one.pushSimplePropensity(k, molecules[0], molecules[1]); break;
            default: one.pushSimplePropensity(k, molecules[0], molecules[1], molecules[2]); break;
        }
        return one[0];
    }

    std::vector<std::vector<std::pair<std::size_t, int> > > reactants, products;
    ModelExpressions compiled;
    std::vector<bool> hasPropensity;
    std::shared_ptr<const RateLawShared> shared;
};

}  // namespace vexmora

#endif
