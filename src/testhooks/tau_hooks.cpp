// Test hooks for the explicit adaptive tau-leaping solver and its Poisson
// sampler.
//
// Models are given as compiled products: `pop`, `stoich` (reactions x species
// matrix), `reactions` (list of list(k, reactants)) and optionally `named`
// (reactions x species logical matrix of species named without net change,
// stored as explicit zeros in the compressed matrix).
#include "vexmora/platform/Console.h"
#include "testhooks/TestHooks.h"
#include "vexmora/solvers/TauLeapingExplicitAdaptive.h"
#include "vexmora/random/PoissonSampler.h"
#include "vexmora/random/Xoshiro256.h"
#include "testhooks/HookSupport.h"

#include <string>

using namespace vexmora;
using namespace vexmora::testing;

namespace {

typedef TauLeapingExplicitAdaptive<PopulationVector, MatrixStoichiometry, PropensitySet, DependencyGraph> Tau;

// Opens the protected state to the hooks.
class TauProbe : public Tau {
public:
    using Tau::Tau;
    PopulationVector& population() { return this->currentPopulation; }
    double time() const { return this->currentTime; }
    int previousReaction() const { return this->previousReactionIndex; }
    std::size_t stepsSinceRecalculationField() const { return this->stepsSinceRecalculation; }
    std::vector<double>& counts() { return this->firingCounts; }
    double epsilonField() const { return this->epsilon; }
    double thresholdField() const { return static_cast<double>(this->threshold); }
    double criticalSum() const { return this->criticalPropensitySum; }

    Rcpp::List tags() const {
        std::vector<int> flags(this->criticalReactionFlags.begin(), this->criticalReactionFlags.end());
        return Rcpp::List::create(Rcpp::Named("flags") = flags, Rcpp::Named("critical") = this->criticalSpecies,
                                  Rcpp::Named("noncritical") = this->noncriticalSpecies);
    }
    Rcpp::List bookkeeping() const {
        Rcpp::List consumers(this->speciesConsumers.size()), reactants(this->reactionReactants.size());
        for (std::size_t s = 0; s < this->speciesConsumers.size(); ++s)
            consumers[s] = std::vector<double>(this->speciesConsumers[s].begin(), this->speciesConsumers[s].end());
        for (std::size_t r = 0; r < this->reactionReactants.size(); ++r)
            reactants[r] = std::vector<double>(this->reactionReactants[r].begin(), this->reactionReactants[r].end());
        return Rcpp::List::create(Rcpp::Named("speciesConsumers") = consumers,
                                  Rcpp::Named("reactionReactants") = reactants,
                                  Rcpp::Named("speciesConsumerCount") = this->speciesConsumerCount,
                                  Rcpp::Named("reactionReactantCount") = this->reactionReactantCount,
                                  Rcpp::Named("reactantSpecies") = this->reactantSpecies);
    }
    Rcpp::List rates() const {
        return Rcpp::List::create(Rcpp::Named("mu") = this->mu, Rcpp::Named("sigmaSquared") = this->sigmaSquared,
                                  Rcpp::Named("propensities") = this->currentPropensities);
    }
};

MatrixStoichiometry matrixOf(const Rcpp::List& args) {
    Rcpp::NumericMatrix m = args["stoich"];
    Rcpp::LogicalMatrix named = args.containsElementNamed("named") ? Rcpp::LogicalMatrix(args["named"])
                                                                    : Rcpp::LogicalMatrix(m.nrow(), m.ncol());
    MatrixStoichiometry matrix(m.nrow(), m.ncol());
    for (int j = 0; j < m.nrow(); ++j)
        for (int s = 0; s < m.ncol(); ++s)
            if (m(j, s) != 0.0 || named(j, s)) matrix.insert_element(j, s, m(j, s));
    return matrix;
}

int seedOf(const Rcpp::List& args) {
    if (!args.containsElementNamed("seed")) return 1;
    return static_cast<int>(static_cast<unsigned int>(Rcpp::as<double>(args["seed"])));
}

TauProbe makeSolver(const Rcpp::List& args) {
    Rcpp::NumericMatrix m = args["stoich"];
    Rcpp::List reactions = args["reactions"];
    TauProbe solver(toPopulation(Rcpp::NumericVector(args["pop"])), matrixOf(args), propensitiesFromList(reactions),
                    dependencyFromList(m, reactions), seedOf(args));
    if (args.containsElementNamed("epsilon")) solver.setEpsilon(Rcpp::as<double>(args["epsilon"]));
    if (args.containsElementNamed("threshold")) solver.setThreshold(Rcpp::as<int>(args["threshold"]));
    return solver;
}

void setPopulation(TauProbe& solver, const Rcpp::NumericVector& x) {
    for (R_xlen_t s = 0; s < x.size(); ++s) solver.population()[s] = x[s];
    solver.calculateAllPropensities();
}

}  // namespace

// tau_settings(pop, stoich, reactions, epsilon?, threshold?): constructs a
// solver, applies the settings and reports them with the reactant bookkeeping
VEXMORA_TEST_HOOK(tau_settings) {
    TauProbe solver = makeSolver(args);
    return Rcpp::List::create(Rcpp::Named("epsilon") = solver.epsilonField(),
                              Rcpp::Named("threshold") = solver.thresholdField(),
                              Rcpp::Named("bookkeeping") = solver.bookkeeping());
}

// tau_tags(..., populations = matrix, one state per row): after initialize,
// sets each state in turn and reports the tags after updateTagLists
VEXMORA_TEST_HOOK(tau_tags) {
    TauProbe solver = makeSolver(args);
    Rcpp::NumericMatrix states = args["populations"];
    solver.initialize(0.0);
    Rcpp::List out(states.nrow());
    for (int i = 0; i < states.nrow(); ++i) {
        setPopulation(solver, states(i, Rcpp::_));
        solver.updateTagLists();
        out[i] = solver.tags();
    }
    return out;
}

// tau_select(..., seed, at = population, tau?, runCritical?): initialize,
// set the state, updateTagLists, then selectTau; with `tau` given,
// selectReactions(tau, runCritical) follows (after selectTau's draw)
VEXMORA_TEST_HOOK(tau_select) {
    TauProbe solver = makeSolver(args);
    solver.initialize(0.0);
    if (args.containsElementNamed("at")) setPopulation(solver, Rcpp::NumericVector(args["at"]));
    solver.updateTagLists();
    double tau1 = 0.0, tau2 = 0.0;
    solver.selectTau(tau1, tau2);
    Rcpp::List out = Rcpp::List::create(Rcpp::Named("tau1") = tau1, Rcpp::Named("tau2") = tau2,
                                        Rcpp::Named("criticalSum") = solver.criticalSum(),
                                        Rcpp::Named("rates") = solver.rates(), Rcpp::Named("tags") = solver.tags());
    if (args.containsElementNamed("tau")) {
        const int chosen =
            solver.selectReactions(Rcpp::as<double>(args["tau"]), Rcpp::as<bool>(args["runCritical"]));
        out["chosen"] = chosen;
        out["counts"] = solver.counts();
    }
    return out;
}

// tau_fire(..., at = population, counts, critical): sets the firing counts and
// calls fireReactions(critical)
VEXMORA_TEST_HOOK(tau_fire) {
    TauProbe solver = makeSolver(args);
    solver.initialize(0.0);
    if (args.containsElementNamed("at")) setPopulation(solver, Rcpp::NumericVector(args["at"]));
    Rcpp::NumericVector counts = args["counts"];
    for (R_xlen_t j = 0; j < counts.size(); ++j) solver.counts()[j] = counts[j];
    const bool accepted = solver.fireReactions(Rcpp::as<int>(args["critical"]));
    return Rcpp::List::create(Rcpp::Named("accepted") = accepted,
                              Rcpp::Named("population") = fromPopulation(solver.population()),
                              Rcpp::Named("propensities") = solver.rates()["propensities"]);
}

// tau_simulate(..., seed, realizations, start, end, times, validate,
// epsilon?, threshold?): simulate into a recording collector; also reports
// the solver's time, last exact selection and firing count afterwards
VEXMORA_TEST_HOOK(tau_simulate) {
    TauProbe solver = makeSolver(args);
    RecordingCollector collector(Rcpp::as<std::vector<double> >(args["times"]));
    solver.simulate(static_cast<std::size_t>(Rcpp::as<double>(args["realizations"])),
                    Rcpp::as<double>(args["start"]), Rcpp::as<double>(args["end"]), collector,
                    Rcpp::as<bool>(args["validate"]));
    Rcpp::List out = collector.toList();
    out["currentTime"] = solver.time();
    out["previousReactionIndex"] = solver.previousReaction();
    out["stepsSinceRecalculation"] = static_cast<double>(solver.stepsSinceRecalculationField());
    return out;
}

// poisson_sampler_draws(seed, means, n, engine): n counts from one
// PoissonSampler, draw i with the mean means[i mod length], over the MT19937
// engine seeded with `seed` (engine "mt19937") or the xoshiro256++ engine
// seeded with it ("xoshiro")
template <typename EngineType>
static Rcpp::NumericVector samplerDraws(EngineType& engine, const Rcpp::NumericVector& means, int n) {
    PoissonSampler sampler;
    Rcpp::NumericVector out(n);
    for (int i = 0; i < n; ++i) out[i] = sampler(engine, means[i % means.size()]);
    return out;
}

VEXMORA_TEST_HOOK(poisson_sampler_draws) {
    const unsigned int seed = Rcpp::as<unsigned int>(args["seed"]);
    const Rcpp::NumericVector means = args["means"];
    const int n = Rcpp::as<int>(args["n"]);
    if (Rcpp::as<std::string>(args["engine"]) == "xoshiro") {
        Xoshiro256PlusPlus engine;
        engine.seed(seed);
        return samplerDraws(engine, means, n);
    }
    boost::random::mt19937 engine(seed);
    return samplerDraws(engine, means, n);
}
