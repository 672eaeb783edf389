// Test hooks for the expression evaluator, the parameter table and the
// mass-action model classes with their compiled products.
#include "binding/ModelReader.h"
#include "vexmora/platform/Console.h"
#include "testhooks/TestHooks.h"
#include "testhooks/HookSupport.h"
#include "vexmora/model/CustomPropensity.h"
#include "vexmora/model/ListOfParameters.h"
#include "vexmora/model/MassActionModel.h"
#include "vexmora/model/MassActionModelMatrixStoichiometry.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/model/StringCalculator.h"

#include "vexmora/platform/Threads.h"

#include <string>
#include <vector>

using namespace vexmora;

namespace {

// The three variants share the population, propensity and graph types and differ in how they hold
// stoichiometry, so templates below cover the common part and overloads cover the rest.
typedef CustomPropensitySet<PopulationVector> PropensitySet;
typedef MassActionModel<PopulationVector, DenseStoichiometry, PropensitySet, DependencyGraph> DenseModel;
typedef MassActionModel<PopulationVector, SparseStoichiometry, PropensitySet, DependencyGraph> SparseModel;
typedef MassActionModelMatrixStoichiometry<PopulationVector, MatrixStoichiometry, PropensitySet, DependencyGraph>
    MatrixModel;

// R integers are signed 32-bit, so the values have to stay below 2^31 to survive the cast; the
// indices keep their 0-based numbering.
Rcpp::IntegerVector toIntegers(const std::vector<unsigned int>& v) {
    Rcpp::IntegerVector out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<int>(v[i]);
    return out;
}

// Compares the functor's stored member pointer with each known function, which tells a test which
// formula the compile step picked. A form not listed here comes back as "?" instead of an error,
// so a new propensity function needs its own line.
std::string formName(const CustomSimplePropensity<PopulationVector>& f) {
    typedef CustomSimplePropensity<PopulationVector> F;
    if (f.form == &F::propensity0) return "propensity0";
    if (f.form == &F::propensity1) return "propensity1";
    if (f.form == &F::propensity2) return "propensity2";
    if (f.form == &F::propensity3) return "propensity3";
    if (f.form == &F::propensity11) return "propensity11";
    if (f.form == &F::propensity21) return "propensity21";
    if (f.form == &F::propensity111) return "propensity111";
    return "?";
}

// data frame-like list of the functors; values at population `at` (if any)
Rcpp::List propensitiesToList(PropensitySet set, SEXP at) {
    const std::size_t n = set.size();
    // Values start as NA, so a call without a population still returns a full-length column that
    // cannot be mistaken for computed zeros.
    Rcpp::NumericVector rate(n), value(n, NA_REAL);
    Rcpp::CharacterVector form(n);
    Rcpp::IntegerMatrix species(static_cast<int>(n), 5);
    const bool evaluate = !Rf_isNull(at);
    PopulationVector population;
    if (evaluate) {
        Rcpp::NumericVector x(at);
        population = PopulationVector(x.size());
        // Entry i of `at` becomes the population of species i, so the caller has to give the
        // values in the model's species order.
        for (R_xlen_t i = 0; i < x.size(); ++i) population[i] = x[i];
    }
    for (std::size_t j = 0; j < n; ++j) {
        const CustomSimplePropensity<PopulationVector>& f = set[j];
        rate[j] = f.rateConstant;
        form[j] = formName(f);
        // All five index fields are copied whatever the form is, so for a form that uses fewer of
        // them the other columns just show what the functor holds.
        species(j, 0) = f.species1;
        species(j, 1) = f.species2;
        species(j, 2) = f.species3;
        species(j, 3) = f.doubledSpecies;
        species(j, 4) = f.singleSpecies;
        // through the set, as a solver holding it evaluates
        if (evaluate) value[j] = set(j, population);
    }
    return Rcpp::List::create(Rcpp::Named("rate") = rate, Rcpp::Named("form") = form,
                              Rcpp::Named("species") = species, Rcpp::Named("value") = value);
}

// One matrix row per stoichiometry row. `species` must be at least the longest row's length; cells
// past the end of a shorter row keep the zero that Rcpp fills new matrices with.
Rcpp::NumericMatrix denseToMatrix(const DenseStoichiometry& rows, int species) {
    Rcpp::NumericMatrix m(static_cast<int>(rows.size()), species);
    for (std::size_t j = 0; j < rows.size(); ++j)
        for (std::size_t s = 0; s < rows[j].size(); ++s) m(j, s) = rows[j][s];
    return m;
}

// list(values = matrix, stored = which elements the rows store)
Rcpp::List sparseToList(const SparseStoichiometry& rows, int species) {
    Rcpp::NumericMatrix values(static_cast<int>(rows.size()), species);
    // The mask separates an element stored with value 0 from one that is absent: both read 0 in
    // `values`, but only the first is TRUE here.
    Rcpp::LogicalMatrix stored(static_cast<int>(rows.size()), species);
    Rcpp::IntegerVector sizes(rows.size());
    for (std::size_t j = 0; j < rows.size(); ++j) {
        // For a ublas vector size() is the declared length, not the number of stored elements, so
        // a row of length 4 that stores two elements reports 4.
        sizes[j] = static_cast<int>(rows[j].size());
        // Sparse iteration visits stored elements only, which is what makes the mask correct;
        // looping over indices would read absent elements as 0 and lose the difference.
        for (ublas::mapped_vector<double>::const_iterator it = rows[j].begin(); it != rows[j].end(); ++it) {
            values(j, it.index()) = *it;
            stored(j, it.index()) = true;
        }
    }
    return Rcpp::List::create(Rcpp::Named("values") = values, Rcpp::Named("stored") = stored,
                              Rcpp::Named("sizes") = sizes);
}

// The matrix is reported in its own orientation, with no transposing, and the dimensions are
// returned beside it so that a test can check them directly.
Rcpp::List matrixToList(const MatrixStoichiometry& m) {
    Rcpp::NumericMatrix values(static_cast<int>(m.size1()), static_cast<int>(m.size2()));
    Rcpp::LogicalMatrix stored(static_cast<int>(m.size1()), static_cast<int>(m.size2()));
    for (MatrixStoichiometry::const_iterator1 row = m.begin1(); row != m.end1(); ++row)
        for (MatrixStoichiometry::const_iterator2 e = row.begin(); e != row.end(); ++e) {
            // The inner iterator carries both indices, so each visited element goes to its own
            // cell, while cells never visited keep 0 and FALSE.
            values(e.index1(), e.index2()) = *e;
            stored(e.index1(), e.index2()) = true;
        }
    return Rcpp::List::create(Rcpp::Named("values") = values, Rcpp::Named("stored") = stored,
                              Rcpp::Named("dims") = Rcpp::IntegerVector::create(static_cast<int>(m.size1()),
                                                                               static_cast<int>(m.size2())));
}

// the records the compile steps read
template <typename ModelType>
Rcpp::List recordsToList(const ModelType& model) {
    Rcpp::List species(model.speciesList.size());
    for (std::size_t s = 0; s < model.speciesList.size(); ++s)
        species[s] = Rcpp::List::create(Rcpp::Named("id") = model.speciesList[s].id,
                                        Rcpp::Named("population") = model.speciesList[s].initialPopulation,
                                        Rcpp::Named("dependent") = model.speciesList[s].dependentReactions);
    Rcpp::List reactions(model.reactionsList.size());
    for (std::size_t j = 0; j < model.reactionsList.size(); ++j) {
        const typename ModelType::Reaction& r = model.reactionsList[j];
        // Index and stoichiometry go into parallel vectors, where position i of both describes one
        // reference. A reactant with index 0 and stoichiometry 2 gives 0 in `ri` and 2 in `rs`;
        // indices are not shifted to R's 1-based numbering.
        std::vector<int> ri, rs, pi, ps;
        for (const auto& ref : r.reactants) {
            ri.push_back(static_cast<int>(ref.index));
            rs.push_back(ref.stoichiometry);
        }
        for (const auto& ref : r.products) {
            pi.push_back(static_cast<int>(ref.index));
            ps.push_back(ref.stoichiometry);
        }
        reactions[j] = Rcpp::List::create(Rcpp::Named("id") = r.id, Rcpp::Named("rate") = r.rate,
                                          Rcpp::Named("reactantIndex") = ri, Rcpp::Named("reactantStoichiometry") = rs,
                                          Rcpp::Named("productIndex") = pi, Rcpp::Named("productStoichiometry") = ps);
    }
    std::vector<double> values;
    for (const auto& p : model.parametersList.parameters) values.push_back(p.value);
    // The counts come from the model's own counters, in the order parameters, species, reactions,
    // and not from the list lengths, so a test can compare the two.
    return Rcpp::List::create(
        Rcpp::Named("counts") = Rcpp::IntegerVector::create(model.numberOfParameters, model.numberOfSpecies,
                                                            model.numberOfReactions),
        Rcpp::Named("species") = species, Rcpp::Named("reactions") = reactions,
        Rcpp::Named("parameterValues") = values);
}

// the model of a host model list(parameters, species, reactions), read as
// the drivers read it
ModelDescription describe(Rcpp::List hostModel) {
    return vexmora::binding::readModelDescription(vexmora::binding::HostModelLists(hostModel, "model hook"));
}

// Builds the products whose write calls have the same name in all variants. `handled` tells the
// calling overload whether the product was one of these or is still its own to build.
template <typename ModelType>
Rcpp::List compileCommon(const ModelType& model, const std::string& product, SEXP at, bool& handled) {
    // Set up front and cleared only at the end, so each successful return above the reset reports
    // true without setting it again.
    handled = true;
    if (product == "population") {
        PopulationVector p = model.writeInitialPopulation();
        Rcpp::NumericVector out(p.size());
        for (std::size_t i = 0; i < p.size(); ++i) out[i] = p[i];
        // Each product travels inside a one-element list, because products have different R types
        // (vector, matrix, list) but the overloads share one return type. compileModel takes
        // element 0 out again.
        return Rcpp::List::create(out);
    }
    if (product == "propensities") return Rcpp::List::create(propensitiesToList(model.writePropensities(), at));
    handled = false;
    return Rcpp::List();
}

// The overload is chosen by the model's type. The common products are tried first, and `handled`
// is uninitialized until that call has set it.
Rcpp::List compileOne(const DenseModel& model, const std::string& product, SEXP at) {
    bool handled;
    Rcpp::List out = compileCommon(model, product, at, handled);
    if (handled) return out;
    if (product == "stoichiometry") return Rcpp::List::create(denseToMatrix(model.writeStoichiometry(), model.numberOfSpecies));
    if (product == "graph") return Rcpp::List::create(vexmora::testing::fromDependencyGraph(model.writeDependencyGraph()));
    // Rcpp::stop throws, so no return is needed after it and one unknown product ends the whole
    // hook call.
    Rcpp::stop("unknown product " + product);
}

// Differs from the dense overload in its stoichiometry, which comes back as values plus a mask of
// stored elements instead of a plain matrix.
Rcpp::List compileOne(const SparseModel& model, const std::string& product, SEXP at) {
    bool handled;
    Rcpp::List out = compileCommon(model, product, at, handled);
    if (handled) return out;
    if (product == "stoichiometry") return Rcpp::List::create(sparseToList(model.writeStoichiometry(), model.numberOfSpecies));
    if (product == "graph") return Rcpp::List::create(vexmora::testing::fromDependencyGraph(model.writeDependencyGraph()));
    Rcpp::stop("unknown product " + product);
}

// This model class has its own names for the stoichiometry and graph calls, which is why those two
// products cannot move into compileCommon. The species count is not passed, since the matrix knows
// its size.
Rcpp::List compileOne(const MatrixModel& model, const std::string& product, SEXP at) {
    bool handled;
    Rcpp::List out = compileCommon(model, product, at, handled);
    if (handled) return out;
    if (product == "stoichiometry") return Rcpp::List::create(matrixToList(model.writeMatrixStoichiometry()));
    if (product == "graph") return Rcpp::List::create(vexmora::testing::fromDependencyGraph(model.writeDependencyGraphMatrixStoichiometry()));
    Rcpp::stop("unknown product " + product);
}

template <typename ModelType>
Rcpp::List compileModel(Rcpp::List hostModel, const std::vector<std::string>& products, SEXP at) {
    // One model instance serves the records and all products, so every product in the result comes
    // from the same reading of the host list.
    ModelType model(describe(hostModel));
    Rcpp::List out(products.size() + 1);
    Rcpp::CharacterVector names(products.size() + 1);
    // Slot 0 always holds the records, so product i goes to slot i + 1: asking for "graph" then
    // "population" returns records, graph, population. The records are taken before any write call
    // is made.
    out[0] = recordsToList(model);
    names[0] = "records";
    for (std::size_t i = 0; i < products.size(); ++i) {
        Rcpp::List one = compileOne(model, products[i], at);
        // Unwraps the one-element list that compileOne returns; storing `one` itself would add an
        // extra level of nesting to the result.
        out[i + 1] = one[0];
        names[i + 1] = products[i];
    }
    out.attr("names") = names;
    return out;
}

// Every product of a model flattened to numbers, built without R (so a
// worker thread may build it).
std::vector<double> flatten(const PopulationVector& p) { return std::vector<double>(p.begin(), p.end()); }
// Adds six numbers per propensity in a fixed order. Only the rate constant and the species fields
// are written; the form has no number here and takes no part in the comparison.
void append(std::vector<double>& out, const PropensitySet& set) {
    for (std::size_t j = 0; j < set.size(); ++j) {
        const CustomSimplePropensity<PopulationVector>& f = set[j];
        out.push_back(f.rateConstant);
        out.push_back(f.species1);
        out.push_back(f.species2);
        out.push_back(f.species3);
        out.push_back(f.doubledSpecies);
        out.push_back(f.singleSpecies);
    }
}
void append(std::vector<double>& out, const DependencyGraph& graph) {
    for (const auto& list : graph) {
        // Starts each list with a marker that no index can equal, as indices are unsigned. Without
        // it {0,1},{2} and {0},{1,2} would both flatten to 0 1 2; with it they give -1 0 1 -1 2
        // and -1 0 -1 1 2.
        out.push_back(-1.0);
        for (std::size_t r : list) out.push_back(static_cast<double>(r));
    }
}
// Writes every element in row order, zeros included, so the position in the output stands for the
// species and no index is needed.
void append(std::vector<double>& out, const DenseStoichiometry& rows) {
    for (const auto& row : rows) out.insert(out.end(), row.begin(), row.end());
}
void append(std::vector<double>& out, const SparseStoichiometry& rows) {
    for (const auto& row : rows)
        for (ublas::mapped_vector<double>::const_iterator it = row.begin(); it != row.end(); ++it) {
            // The index goes out with the value, because equal values stored under different
            // species must not flatten alike: -1 under species 2 gives 2 -1, under species 3 it
            // gives 3 -1.
            out.push_back(static_cast<double>(it.index()));
            out.push_back(*it);
        }
}
void append(std::vector<double>& out, const MatrixStoichiometry& m) {
    for (MatrixStoichiometry::const_iterator1 row = m.begin1(); row != m.end1(); ++row)
        for (MatrixStoichiometry::const_iterator2 e = row.begin(); e != row.end(); ++e) {
            // Row, column and value form a triple, so both the place and the value of each stored
            // element count in the comparison.
            out.push_back(static_cast<double>(e.index1()));
            out.push_back(static_cast<double>(e.index2()));
            out.push_back(*e);
        }
}
// Runs all four write calls on a shared const model and joins the results in one fixed order. It
// runs inside worker threads, so it must stay free of Rcpp objects and calls into R.
std::vector<double> fingerprint(const DenseModel& m) {
    std::vector<double> out = flatten(m.writeInitialPopulation());
    append(out, m.writePropensities());
    append(out, m.writeStoichiometry());
    append(out, m.writeDependencyGraph());
    return out;
}
std::vector<double> fingerprint(const SparseModel& m) {
    std::vector<double> out = flatten(m.writeInitialPopulation());
    append(out, m.writePropensities());
    append(out, m.writeStoichiometry());
    append(out, m.writeDependencyGraph());
    return out;
}
// Same order as the other overloads, through this class's own stoichiometry and graph calls.
// Fingerprints are only compared within one model type, so the variants may differ in layout.
std::vector<double> fingerprint(const MatrixModel& m) {
    std::vector<double> out = flatten(m.writeInitialPopulation());
    append(out, m.writePropensities());
    append(out, m.writeMatrixStoichiometry());
    append(out, m.writeDependencyGraphMatrixStoichiometry());
    return out;
}

// Compile one shared model in `threads` workers at once, as the ensemble
// drivers do; true when every worker built the same products as the calling
// thread.  Worker messages are printed after the region, a worker's fatal
// error is raised here.
template <typename ModelType>
SEXP compileInWorkers(Rcpp::List hostModel, int threads) {
    // Built on the calling thread before the region, because reading the host list touches R
    // objects, which worker threads must not do. The workers then share this one const instance.
    const ModelType model(describe(hostModel));
    // One slot per worker, all created up front: each worker assigns only its own element, so no
    // lock is needed and the outer vector never reallocates during the region. `threads` has to be
    // at least 1.
    std::vector<std::vector<double> > results(static_cast<std::size_t>(threads));
    WorkerConsoles consoles;
    WorkerErrors errors;
    // Has to come before the region, since each worker takes its buffer by index as soon as it
    // starts.
    consoles.resize(threads);
#pragma omp parallel num_threads(threads)
    {
        const int k = threadIndex();
        // Lives until the end of the parallel block, so it covers the compile, the error handler
        // and the barrier.
        WorkerConsoles::Attachment attach(consoles.buffer(k));
        try {
            results[static_cast<std::size_t>(k)] = fingerprint(model);
        } catch (...) {
            // An exception must not leave an OpenMP region, as that would end the process. It is
            // stored here instead, which also lets the failing worker reach the barrier that the
            // others wait at.
            errors.capture(std::current_exception());
        }
#pragma omp barrier
    }
    // Flushed before the rethrow, so the workers' messages are printed even when one of them
    // failed; in the other order the exception would skip them.
    consoles.flush();
    errors.rethrowIfFailed();
    bool same = true;
    // Exact comparison is intended, since the same code runs on the same input. If OpenMP grants 2
    // threads when 4 were asked for, slots 2 and 3 stay empty, differ from slot 0 and make the
    // result false. A NaN in a product also gives false, as NaN never equals itself.
    for (int k = 1; k < threads; ++k) same = same && results[static_cast<std::size_t>(k)] == results[0];
    // Requires a non-empty first result, so that slots which are all empty do not pass as equal.
    // With one thread the loop above does nothing and this check alone decides.
    return Rcpp::wrap(same && !results.empty() && !results[0].empty());
}

}  // namespace

// calculate(text): the evaluator's value of the text
VEXMORA_TEST_HOOK(model_calculate) {
    StringCalculator calculator;
    return Rcpp::wrap(calculator.calculateString(Rcpp::as<std::string>(args["text"])));
}

// parameters(ids, expressions, substitute, analyze, updates): builds a table,
// links and calculates it, then substitutes and analyzes the given texts and
// applies the updates (list of list(index (0-based), text, evaluateNow)) in
// order; returns the results and the table's final state.
VEXMORA_TEST_HOOK(model_parameters) {
    ListOfParameters table;
    std::vector<std::string> ids = Rcpp::as<std::vector<std::string> >(args["ids"]);
    std::vector<std::string> expressions = Rcpp::as<std::vector<std::string> >(args["expressions"]);
    // Ids and expressions are paired by position, so `expressions` needs at least as many entries
    // as `ids`.
    for (std::size_t i = 0; i < ids.size(); ++i) table.parameters.push_back(Parameter(ids[i], expressions[i]));
    // Linking and calculating act on the whole table, so they wait until every parameter has been
    // added.
    table.linkParameters();
    // The outcome is returned to the test rather than raised, so the later steps run and the
    // table's state is reported whichever value it has.
    const bool calculated = table.calculateParameters();

    std::vector<std::string> substitute;
    if (args.containsElementNamed("substitute")) substitute = Rcpp::as<std::vector<std::string> >(args["substitute"]);
    std::vector<std::string> substituted;
    // Substitution and analysis run before the updates and so see the expressions as first given,
    // not as updated.
    for (const auto& text : substitute) substituted.push_back(table.parameterSubstitution(text));

    Rcpp::List analyzed;
    // Each optional argument that is left out skips its step, and the matching result comes back
    // empty.
    if (args.containsElementNamed("analyze")) {
        std::vector<std::string> texts = Rcpp::as<std::vector<std::string> >(args["analyze"]);
        for (const auto& text : texts) analyzed.push_back(toIntegers(table.analyzeParameterExpression(text)));
    }

    std::vector<int> updated;
    if (args.containsElementNamed("updates")) {
        Rcpp::List updates = args["updates"];
        for (R_xlen_t u = 0; u < updates.size(); ++u) {
            Rcpp::List one = updates[u];
            // Updates share one table, so each works on what the earlier ones left behind and
            // reordering them can change the result. One outcome is kept per update, in the same
            // order.
            updated.push_back(table.updateParameter(Rcpp::as<unsigned int>(one[0]), Rcpp::as<std::string>(one[1]),
                                                    Rcpp::as<bool>(one[2])));
        }
    }

    // Everything from here on is read after the last update, so values, flags and links describe
    // the final table.
    const std::size_t n = table.parameters.size();
    Rcpp::NumericVector values(n);
    Rcpp::IntegerVector flags(n);
    Rcpp::CharacterVector exprs(n);
    Rcpp::List referenced(n), dependents(n);
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = table.parameters[i].value;
        flags[i] = table.parameters[i].calculationFlag;
        exprs[i] = table.parameters[i].expression;
        // Both link lists hold 0-based positions in this table, the same numbering that the update
        // indices use.
        referenced[i] = toIntegers(table.parameters[i].referencedParameters);
        dependents[i] = toIntegers(table.parameters[i].dependentParameters);
    }
    Rcpp::IntegerVector found;
    if (args.containsElementNamed("find")) {
        std::vector<std::string> names = Rcpp::as<std::vector<std::string> >(args["find"]);
        for (const auto& name : names) {
            const unsigned int index = table.findParameterWithId(name);
            // The not-found marker is an unsigned constant that would look like an ordinary number
            // after the cast, so it is turned into NA first.
            found.push_back(index == ListOfParameters::NotFound ? NA_INTEGER : static_cast<int>(index));
        }
    }
    return Rcpp::List::create(Rcpp::Named("calculated") = calculated, Rcpp::Named("values") = values,
                              Rcpp::Named("flags") = flags, Rcpp::Named("expressions") = exprs,
                              Rcpp::Named("referenced") = referenced, Rcpp::Named("dependents") = dependents,
                              Rcpp::Named("substituted") = substituted, Rcpp::Named("analyzed") = analyzed,
                              Rcpp::Named("updated") = Rcpp::LogicalVector(updated.begin(), updated.end()),
                              Rcpp::Named("found") = found);
}

// sorted_array(op = "insert" | "delete", vector, value)
VEXMORA_TEST_HOOK(model_sorted_array) {
    // The vector is passed on as given, without sorting, so the caller has to supply it already
    // sorted. The helpers change this local copy in place, and the R vector is left alone.
    std::vector<unsigned int> v = Rcpp::as<std::vector<unsigned int> >(args["vector"]);
    const unsigned int value = Rcpp::as<unsigned int>(args["value"]);
    const std::string op = Rcpp::as<std::string>(args["op"]);
    if (op == "insert") insertToSortedArray(v, value);
    else if (op == "delete") delFromSortedArray(v, value);
    else Rcpp::stop("unknown op " + op);
    return toIntegers(v);
}

// compile(model, variant = "dense" | "sparse" | "matrix", products, at):
// builds the model from a host model list(parameters, species, reactions) and
// returns its records and the requested products, in the order requested
// ("population", "propensities", "stoichiometry", "graph"); propensity values
// are evaluated at population `at` when given.
VEXMORA_TEST_HOOK(model_compile) {
    Rcpp::List hostModel = Rcpp::as<Rcpp::List>(args["model"]);
    const std::string variant =
        args.containsElementNamed("variant") ? Rcpp::as<std::string>(args["variant"]) : std::string("dense");
    std::vector<std::string> products;
    // Leaving the argument out asks for all four products, while an empty vector asks for none and
    // returns the records alone.
    if (args.containsElementNamed("products")) products = Rcpp::as<std::vector<std::string> >(args["products"]);
    else products = {"population", "propensities", "stoichiometry", "graph"};
    // Without a population the null value is passed down, and the propensity values stay NA. The
    // raw SEXP needs no protection of its own, as `args` holds it for the whole call.
    SEXP at = args.containsElementNamed("at") ? static_cast<SEXP>(args["at"]) : R_NilValue;
    if (variant == "dense") return compileModel<DenseModel>(hostModel, products, at);
    if (variant == "sparse") return compileModel<SparseModel>(hostModel, products, at);
    if (variant == "matrix") return compileModel<MatrixModel>(hostModel, products, at);
    Rcpp::stop("unknown variant " + variant);
}

// compile_workers(model, variant, threads): see compileInWorkers
VEXMORA_TEST_HOOK(model_compile_workers) {
    Rcpp::List hostModel = Rcpp::as<Rcpp::List>(args["model"]);
    // There is no default here, unlike in model_compile: Rcpp raises an error when the named
    // element is missing.
    const std::string variant = Rcpp::as<std::string>(args["variant"]);
    const int threads = Rcpp::as<int>(args["threads"]);
    if (variant == "dense") return compileInWorkers<DenseModel>(hostModel, threads);
    if (variant == "sparse") return compileInWorkers<SparseModel>(hostModel, threads);
    if (variant == "matrix") return compileInWorkers<MatrixModel>(hostModel, threads);
    Rcpp::stop("unknown variant " + variant);
}

// console_precision(precision): sets the console's precision, returns the
// previous one
VEXMORA_TEST_HOOK(model_console_precision) {
    // Read before the new value is set, so a test can put it back: with a precision of 6, calling
    // with 12 returns 6, and calling with 6 restores it. The hook itself leaves the new precision
    // in force.
    const int previous = static_cast<int>(vexmora::console().precision());
    vexmora::console().precision(Rcpp::as<int>(args["precision"]));
    return Rcpp::wrap(previous);
}
