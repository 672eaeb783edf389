// Test hooks for the random-number source, the propensity functors and the
// console facility; the task plan of a range run.
#include "vexmora/platform/Console.h"
#include "testhooks/TestHooks.h"
#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/random/Random.h"
#include "vexmora/random/StreamRandom.h"
#include "vexmora/run/RangeRun.h"

#include "vexmora/platform/Threads.h"

using namespace vexmora;

// random_draws(seed, kind, n, param): n draws of one kind from a fresh generator
VEXMORA_TEST_HOOK(random_draws) {
    Random random;
    random.seed(Rcpp::as<unsigned int>(args["seed"]));
    std::string kind = Rcpp::as<std::string>(args["kind"]);
    int n = Rcpp::as<int>(args["n"]);
    double param = Rcpp::as<double>(args["param"]);
    Rcpp::NumericVector out(n);
    for (int i = 0; i < n; ++i) {
        if (kind == "uniform") out[i] = random.continuousUniform(0.0, param);
        else if (kind == "exponential") out[i] = random.exponential(param);
        else if (kind == "poisson") out[i] = random.poisson(param);
        else if (kind == "raw") out[i] = static_cast<double>(random.getEngine()());
        else Rcpp::stop("unknown kind " + kind);
    }
    return out;
}

// random_sequence(seed, kinds, params): one draw per (kind, param), in order
VEXMORA_TEST_HOOK(random_sequence) {
    Random random;
    random.seed(Rcpp::as<unsigned int>(args["seed"]));
    Rcpp::CharacterVector kinds = args["kinds"];
    Rcpp::NumericVector params = args["params"];
    Rcpp::NumericVector out(kinds.size());
    for (R_xlen_t i = 0; i < kinds.size(); ++i) {
        std::string kind = Rcpp::as<std::string>(kinds[i]);
        double p = params[i];
        if (kind == "uniform") out[i] = random.continuousUniform(0.0, p);
        else if (kind == "exponential") out[i] = random.exponential(p);
        else if (kind == "poisson") out[i] = random.poisson(p);
        else if (kind == "raw") out[i] = static_cast<double>(random.getEngine()());
        else Rcpp::stop("unknown kind " + kind);
    }
    return out;
}

// xoshiro_outputs(state, n) / splitmix_outputs(seed, n): n raw 64-bit
// outputs as decimal texts, the engine started from the given state (four
// words) or the mix from the given seed
static Rcpp::CharacterVector decimalTexts(const std::vector<std::uint64_t>& words) {
    Rcpp::CharacterVector out(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) out[static_cast<R_xlen_t>(i)] = std::to_string(words[i]);
    return out;
}

VEXMORA_TEST_HOOK(xoshiro_outputs) {
    std::vector<double> state = Rcpp::as<std::vector<double> >(args["state"]);
    Xoshiro256PlusPlus engine;
    engine.setState(static_cast<std::uint64_t>(state[0]), static_cast<std::uint64_t>(state[1]),
                    static_cast<std::uint64_t>(state[2]), static_cast<std::uint64_t>(state[3]));
    std::vector<std::uint64_t> words(static_cast<std::size_t>(Rcpp::as<int>(args["n"])));
    for (std::uint64_t& w : words) w = engine();
    return decimalTexts(words);
}

VEXMORA_TEST_HOOK(splitmix_outputs) {
    SplitMix64 mix(static_cast<std::uint64_t>(Rcpp::as<double>(args["seed"])));
    std::vector<std::uint64_t> words(static_cast<std::size_t>(Rcpp::as<int>(args["n"])));
    for (std::uint64_t& w : words) w = mix();
    return decimalTexts(words);
}

// stream_draws(key, kinds, params): one draw of the run path's source per
// (kind, param), in order, from the stream with the given key
// ("raw": the top 53 bits of an output, exactly representable)
VEXMORA_TEST_HOOK(stream_draws) {
    StreamRandom random;
    seedStream(random.getEngine(), static_cast<std::uint64_t>(Rcpp::as<double>(args["key"])));
    Rcpp::CharacterVector kinds = args["kinds"];
    Rcpp::NumericVector params = args["params"];
    Rcpp::NumericVector out(kinds.size());
    for (R_xlen_t i = 0; i < kinds.size(); ++i) {
        const std::string kind = Rcpp::as<std::string>(kinds[i]);
        const double p = params[i];
        if (kind == "uniform") out[i] = random.continuousUniform(0.0, p);
        else if (kind == "exponential") out[i] = random.exponential(p);
        else if (kind == "poisson") out[i] = random.poisson(p);
        else if (kind == "raw") out[i] = static_cast<double>(random.getEngine()() >> 11);
        else Rcpp::stop("unknown kind " + kind);
    }
    return out;
}

// realization_stream_first(seed, first, count, kind): the first uniform or
// unit exponential of the streams of realizations first .. first + count - 1
VEXMORA_TEST_HOOK(realization_stream_first) {
    const std::uint32_t seed = static_cast<std::uint32_t>(Rcpp::as<double>(args["seed"]));
    const std::uint64_t first = static_cast<std::uint64_t>(Rcpp::as<double>(args["first"]));
    const int count = Rcpp::as<int>(args["count"]);
    const bool uniform = Rcpp::as<std::string>(args["kind"]) == "uniform";
    StreamRandom random;
    Rcpp::NumericVector out(count);
    for (int i = 0; i < count; ++i) {
        seedStream(random.getEngine(), realizationStreamKey(seed, first + static_cast<std::uint64_t>(i)));
        out[i] = uniform ? random.continuousUniform(0.0, 1.0) : random.exponential(1.0);
    }
    return out;
}

// propensity(k, reactants, population): pushes the functor for the reactant
// indices (0 to 3 of them) and evaluates it; also reports the form fields.
VEXMORA_TEST_HOOK(propensity) {
    double k = Rcpp::as<double>(args["k"]);
    std::vector<int> idx = Rcpp::as<std::vector<int> >(args["reactants"]);
    std::vector<double> pop = Rcpp::as<std::vector<double> >(args["population"]);
    CustomPropensitySet<PopulationVector> set;
    switch (idx.size()) {
        case 0: set.pushConstantPropensity(k); break;
        case 1: set.pushSimplePropensity(k, idx[0]); break;
        case 2: set.pushSimplePropensity(k, idx[0], idx[1]); break;
        case 3: set.pushSimplePropensity(k, idx[0], idx[1], idx[2]); break;
        default: Rcpp::stop("at most three reactants");
    }
    PopulationVector p(pop.size());
    for (std::size_t i = 0; i < pop.size(); ++i) p[i] = pop[i];
    typedef CustomSimplePropensity<PopulationVector> F;
    const F& f = set[0];
    std::string form = "?";
    if (f.form == &F::propensity0) form = "propensity0";
    else if (f.form == &F::propensity1) form = "propensity1";
    else if (f.form == &F::propensity2) form = "propensity2";
    else if (f.form == &F::propensity3) form = "propensity3";
    else if (f.form == &F::propensity11) form = "propensity11";
    else if (f.form == &F::propensity21) form = "propensity21";
    else if (f.form == &F::propensity111) form = "propensity111";
    // evaluate through the set, as a solver holding it does, and as the
    // branch-free term the direct methods' update loop evaluates
    const double none = 0.0;
    const double term = massActionTerm(f)(pop.empty() ? &none : pop.data());
    return Rcpp::List::create(Rcpp::Named("value") = set(0, p), Rcpp::Named("term") = term,
                              Rcpp::Named("form") = form,
                              Rcpp::Named("doubled") = f.doubledSpecies, Rcpp::Named("single") = f.singleSpecies,
                              Rcpp::Named("species") = Rcpp::IntegerVector::create(f.species1, f.species2, f.species3));
}

// console_workers(threads, precision_worker): every worker writes two lines,
// one worker changes the precision; the buffers are printed afterwards, and an
// exception raised by worker 1 (if raise is TRUE) is rethrown here.
VEXMORA_TEST_HOOK(console_workers) {
    int threads = Rcpp::as<int>(args["threads"]);
    bool raise = Rcpp::as<bool>(args["raise"]);
    WorkerConsoles consoles;
    WorkerErrors errors;
    consoles.resize(threads);
#pragma omp parallel num_threads(threads)
    {
        int k = threadIndex();
        WorkerConsoles::Attachment attach(consoles.buffer(k));
        try {
            console() << "worker " << k << " line one\n";
            if (k == threads - 1) console().precision(10);
            console() << "worker " << k << " value " << 1.0 / 3.0 << "\n";
            if (raise && k == 1) fatal();
        } catch (...) {
            errors.capture(std::current_exception());
        }
#pragma omp barrier
    }
    consoles.flush();
    errors.rethrowIfFailed();
    console() << 2.0 / 3.0 << "\n";
    console().precision(6);
    return R_NilValue;
}

// range_tasks(first, count, workers): the tasks a run of the range hands out,
// in order, as first, size and index of the aligned block of the range; and
// the largest task size
VEXMORA_TEST_HOOK(range_tasks) {
    const std::uint64_t first = static_cast<std::uint64_t>(Rcpp::as<double>(args["first"]));
    const std::uint64_t count = static_cast<std::uint64_t>(Rcpp::as<double>(args["count"]));
    const int workers = Rcpp::as<int>(args["workers"]);
    const auto tops = alignedBlocks(first, first + count);
    const std::uint64_t largest = RangeRun::taskSizeFor(count, workers);
    const std::vector<RangeRun::Task> tasks = RangeRun::planTasks(tops, largest, workers);
    Rcpp::NumericVector taskFirst(tasks.size()), size(tasks.size()), top(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        taskFirst[i] = static_cast<double>(tasks[i].first);
        size[i] = static_cast<double>(tasks[i].size);
        top[i] = static_cast<double>(tasks[i].top);
    }
    Rcpp::NumericVector topFirst(tops.size()), topSize(tops.size());
    for (std::size_t b = 0; b < tops.size(); ++b) {
        topFirst[b] = static_cast<double>(tops[b].first);
        topSize[b] = static_cast<double>(tops[b].second);
    }
    return Rcpp::List::create(Rcpp::Named("first") = taskFirst, Rcpp::Named("size") = size,
                              Rcpp::Named("top") = top, Rcpp::Named("top_first") = topFirst,
                              Rcpp::Named("top_size") = topSize,
                              Rcpp::Named("largest") = static_cast<double>(largest));
}
