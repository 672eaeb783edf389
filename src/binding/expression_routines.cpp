// R routines of the expression compiler: checking every expression of a model
// when it is built, and compiling one text for inspection.
#include "binding/RLists.h"
#include "binding/RPlatform.h"
#include "vexmora/model/ModelExpressions.h"
#include "vexmora/model/ModelTypes.h"
#include "vexmora/random/Streams.h"

#include <boost/random/mersenne_twister.hpp>

#include <Rcpp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using vexmora::binding::namedList;

std::vector<std::string> strings(SEXP x) {
    std::vector<std::string> out(static_cast<std::size_t>(XLENGTH(x)));
    for (R_xlen_t i = 0; i < XLENGTH(x); ++i) {
        SEXP e = STRING_ELT(x, i);
        if (e != NA_STRING) out[static_cast<std::size_t>(i)] = CHAR(e);
    }
    return out;
}

SEXP numbers(const std::vector<double>& x) {
    SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(x.size())));
    for (std::size_t i = 0; i < x.size(); ++i) REAL(out)[i] = x[i];
    UNPROTECT(1);
    return out;
}

// the species and parameters of a model, each as names and value texts
vexmora::ModelTexts speciesAndParameters(SEXP speciesNames, SEXP speciesTexts, SEXP parameterNames,
                                         SEXP parameterTexts) {
    vexmora::ModelTexts texts;
    texts.speciesNames = strings(speciesNames);
    texts.speciesTexts = strings(speciesTexts);
    texts.parameterNames = strings(parameterNames);
    texts.parameterTexts = strings(parameterTexts);
    return texts;
}

}  // namespace

extern "C" {

// Checks a model's texts.  propensities: NA where the reaction is
// mass-action.  The result: list(where, index, message, parameters,
// populations, rates, reads, drawn_parameters, drawn_species, drawn_rates);
// the drawn ones are values drawn per realization (NaN in parameters,
// populations and rates); where is "" when every text is valid, else
// "parameter", "species", "rate" or "propensity", with the 1-based index.
SEXP Vexmora2R_checkModelExpressions(SEXP species_names, SEXP species_texts, SEXP parameter_names,
                                     SEXP parameter_texts, SEXP rates, SEXP propensities) {
    VEXMORA_BEGIN_CALL
    vexmora::ModelTexts texts = speciesAndParameters(species_names, species_texts, parameter_names, parameter_texts);
    texts.rateTexts = strings(rates);
    texts.propensityTexts = strings(propensities);
    texts.hasPropensity.resize(texts.propensityTexts.size());
    for (R_xlen_t j = 0; j < XLENGTH(propensities); ++j)
        texts.hasPropensity[static_cast<std::size_t>(j)] = STRING_ELT(propensities, j) != NA_STRING;

    vexmora::ModelExpressions compiled;
    vexmora::ModelExpressionProblem problem;
    std::string where;
    {
        vexmora::ModelExpressionCompiler compiler(texts);
        if (!compiler.compile(compiled, problem)) {
            static const char* kinds[] = {"", "parameter", "species", "rate", "propensity"};
            where = kinds[problem.where];
        }
    }
    SEXP reads = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(compiled.propensities.size())));
    for (std::size_t j = 0; j < compiled.propensities.size(); ++j) {
        const std::vector<int>& s = compiled.propensities[j].species;
        SEXP r = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(s.size()));
        SET_VECTOR_ELT(reads, static_cast<R_xlen_t>(j), r);
        for (std::size_t k = 0; k < s.size(); ++k) INTEGER(r)[k] = s[k] + 1;
    }
    auto flags = [](const std::vector<char>& x) {
        SEXP v = Rf_allocVector(LGLSXP, static_cast<R_xlen_t>(x.size()));
        for (std::size_t i = 0; i < x.size(); ++i) LOGICAL(v)[i] = x[i] != 0;
        return v;
    };
    SEXP out = namedList({"where", "index", "message", "parameters", "populations", "rates", "reads",
                          "drawn_parameters", "drawn_species", "drawn_rates"},
                          {PROTECT(Rf_mkString(where.c_str())), PROTECT(Rf_ScalarInteger(static_cast<int>(problem.index) + 1)),
                           PROTECT(Rf_mkString(problem.message.c_str())), PROTECT(numbers(compiled.parameterValues)),
                           PROTECT(numbers(compiled.populations)), PROTECT(numbers(compiled.rates)), reads,
                           PROTECT(flags(compiled.drawnParameters)), PROTECT(flags(compiled.drawnPopulations)),
                           PROTECT(flags(compiled.drawnRates))});
    UNPROTECT(10);
    return out;
    VEXMORA_END_CALL
}

// One realization's values of a model whose parameters or initial
// populations draw, for a run of one realization: list(parameters,
// populations), every value drawn once from the draw stream of the seed, or
// list(error = message) with the problem of the first text that fails.
SEXP Vexmora2R_drawModelValues(SEXP species_names, SEXP species_texts, SEXP parameter_names, SEXP parameter_texts,
                               SEXP seed) {
    VEXMORA_BEGIN_CALL
    vexmora::ModelTexts texts = speciesAndParameters(species_names, species_texts, parameter_names, parameter_texts);
    boost::random::mt19937 engine;
    const double s = Rf_asReal(seed);
    vexmora::seedStream(engine, vexmora::mix64(vexmora::realizationStreamKey(static_cast<std::uint32_t>(s), 0) +
                                               UINT64_C(0x9E3779B97F4A7C15)));
    vexmora::ExpressionDrawer<boost::random::mt19937> drawer(engine);
    vexmora::ModelExpressions compiled;
    vexmora::ModelExpressionProblem problem;
    vexmora::ModelExpressionCompiler compiler(texts);
    compiler.drawWith(&drawer);
    if (!compiler.compile(compiled, problem)) {
        const std::string name = problem.where == vexmora::ModelExpressionProblem::Parameter
                                     ? "parameter " + texts.parameterNames[problem.index]
                                     : "the initial population of species " + texts.speciesNames[problem.index];
        SEXP message = PROTECT(Rf_mkString((name + problem.message).c_str()));
        SEXP result = namedList({"error"}, {message});
        UNPROTECT(1);
        return result;
    }
    SEXP out = namedList({"parameters", "populations"},
                         {PROTECT(numbers(compiled.parameterValues)), PROTECT(numbers(compiled.populations))});
    UNPROTECT(2);
    return out;
    VEXMORA_END_CALL
}

// Compiles one text with the given species populations, parameter values
// and time, and evaluates it: list(value, species read (1-based),
// derivatives with respect to them, time read, program length), or
// list(error = message) when the text is not valid.  Kind "constant"
// compiles it as parameter values, rates and populations are compiled (no
// species, and a value that is not finite is an error), "assignment" as an
// event assignment (which may draw; a draw's value is NaN here), any other
// kind as a propensity.
SEXP Vexmora2R_evaluateExpression(SEXP text, SEXP kind, SEXP species_names, SEXP populations,
                                  SEXP parameter_names, SEXP parameter_values, SEXP time) {
    VEXMORA_BEGIN_CALL
    const std::vector<std::string> sn = strings(species_names), pn = strings(parameter_names);
    // the populations in the form the solvers give them, so that the
    // evaluation compiled for the solvers serves here too
    vexmora::PopulationVector pop(static_cast<std::size_t>(XLENGTH(populations)));
    std::copy(REAL(populations), REAL(populations) + XLENGTH(populations), pop.begin());
    const double* pv = REAL(parameter_values);
    auto resolve = [&](const std::string& name) {
        for (std::size_t i = 0; i < sn.size(); ++i)
            if (sn[i] == name) return vexmora::ExpressionSymbol::species(static_cast<int>(i));
        for (std::size_t i = 0; i < pn.size(); ++i)
            if (pn[i] == name) return vexmora::ExpressionSymbol::parameter(pv[i]);
        if (name == "t") return vexmora::ExpressionSymbol::time();
        return vexmora::ExpressionSymbol::unknown();
    };
    vexmora::ExpressionOptions options;
    options.constant = std::string(CHAR(STRING_ELT(kind, 0))) == "constant";
    options.draws = std::string(CHAR(STRING_ELT(kind, 0))) == "assignment";
    vexmora::Expression e;
    vexmora::ExpressionError error;
    const std::string t = CHAR(STRING_ELT(text, 0));
    if (!vexmora::compileExpression(t, resolve, e, error, options)) {
        std::string message = error.message;
        if (error.position > 0) message += " at position " + std::to_string(error.position);
        SEXP text_out = PROTECT(Rf_mkString(message.c_str()));
        SEXP result = namedList({"error"}, {text_out});
        UNPROTECT(1);
        return result;
    }
    const double now = Rf_asReal(time);
    std::vector<double> derivatives;
    for (int s : e.species) derivatives.push_back(e.derivative(pop, s, now).d);
    std::vector<double> reads(e.species.begin(), e.species.end());
    for (double& r : reads) r += 1;
    SEXP out = namedList({"value", "species", "derivatives", "time", "length"},
                          {PROTECT(Rf_ScalarReal(e(pop, now))), PROTECT(numbers(reads)), PROTECT(numbers(derivatives)),
                           PROTECT(Rf_ScalarLogical(e.readsTime)),
                           PROTECT(Rf_ScalarInteger(static_cast<int>(e.program.size())))});
    UNPROTECT(5);
    return out;
    VEXMORA_END_CALL
}
}
