// Every expression of a model compiled at once: parameter values (which may
// refer to other parameters, in any order), initial populations, mass-action
// rate constants and custom propensities, all in the one expression language
// (model/Expression.h).  Names are found through hash tables
// (model/NameIndex.h), so the work is linear in the size of the model; a text
// that is one number or one parameter's name, as most values and rates of
// large generated networks are, is read without compiling it, to the value
// and the flags compiling gives.  The first problem found is
// reported with the kind and position of the text and a message that says what
// is wrong and, for an unknown name, whether a species or parameter of that
// name exists or which declared name is close to it.
#ifndef VEXMORA_MODEL_MODELEXPRESSIONS_H
#define VEXMORA_MODEL_MODELEXPRESSIONS_H

#include "vexmora/model/Expression.h"
#include "vexmora/model/ExpressionDraws.h"

#include <boost/random/mersenne_twister.hpp>
#include "vexmora/model/ModelDescription.h"
#include "vexmora/model/NameIndex.h"
#include "vexmora/platform/Console.h"
#include "vexmora/platform/Excerpt.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vexmora {

struct ModelTexts {
    std::vector<std::string> speciesNames, speciesTexts;
    std::vector<std::string> parameterNames, parameterTexts;
    // one entry per reaction; a reaction has a rate text or a propensity text
    std::vector<std::string> rateTexts;
    std::vector<std::string> propensityTexts;
    std::vector<bool> hasPropensity;
};

struct ModelExpressions {
    std::vector<double> parameterValues;
    std::vector<double> populations;
    std::vector<double> rates;  // NaN for reactions with a propensity
    std::vector<Expression> propensities;  // empty expressions for mass-action reactions
    // Values drawn per realization: a parameter or initial population whose
    // text draws (rnorm() and the others) or reads a drawn parameter, and a
    // rate that reads a drawn parameter.  Their values above are NaN.
    std::vector<char> drawnParameters, drawnPopulations, drawnRates;
    bool anyDraws() const {
        for (char d : drawnParameters)
            if (d) return true;
        for (char d : drawnPopulations)
            if (d) return true;
        return false;
    }
};

struct ModelExpressionProblem {
    enum Where { None, Parameter, Species, Rate, Propensity };
    Where where = None;
    std::size_t index = 0;  // 0-based index of the parameter, species or reaction
    std::string message;    // begins with " is ..." or ": ..."
};

namespace model_expressions_detail {

inline std::string numberText(double v) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", v);
    return buffer;
}

inline std::size_t editDistance(const std::string& a, const std::string& b, std::size_t limit) {
    if (a.size() > b.size() + limit || b.size() > a.size() + limit) return limit + 1;
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), diagonal + cost);
            diagonal = up;
        }
    }
    return row[b.size()];
}

// the declared name closest to an unknown one (within two edits, or differing
// only in case), or empty
inline std::string closestName(const std::string& name, const std::vector<std::string>& a,
                               const std::vector<std::string>& b) {
    std::string best;
    std::size_t bestDistance = name.size() <= 3 ? 1 : 2;
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    const std::string lowered = lower(name);
    for (const std::vector<std::string>* names : {&a, &b}) {
        for (const std::string& candidate : *names) {
            if (lower(candidate) == lowered) return candidate;
            const std::size_t d = editDistance(name, candidate, bestDistance);
            if (d < bestDistance || (d == bestDistance && best.empty())) {
                best = candidate;
                bestDistance = d;
            }
        }
    }
    return best;
}

}  // namespace model_expressions_detail

class ModelExpressionCompiler {
public:
    explicit ModelExpressionCompiler(const ModelTexts& texts)
        : texts(texts), speciesIndex(texts.speciesNames), parameterIndex(texts.parameterNames) {}

    // With a drawer, the drawn values are drawn from it (once each, in the
    // order the compilation meets them) instead of being left NaN, and a
    // drawn population must be a whole number.
    void drawWith(ExpressionDrawer<boost::random::mt19937>* d) { drawer = d; }

    bool compile(ModelExpressions& out, ModelExpressionProblem& problem) {
        problem = ModelExpressionProblem();
        out = ModelExpressions();
        values.assign(texts.parameterNames.size(), 0.0);
        state.assign(texts.parameterNames.size(), 0);
        drawn.assign(texts.parameterNames.size(), 0);
        if (!parameters(problem)) return false;
        out.parameterValues = values;
        out.drawnParameters = drawn;

        const std::size_t S = texts.speciesTexts.size();
        out.populations.resize(S);
        out.drawnPopulations.assign(S, 0);
        for (std::size_t s = 0; s < S; ++s) {
            double v;
            bool drawnValue = false;
            if (!constant(texts.speciesTexts[s], Context::Population, v, problem, &drawnValue)) {
                problem.where = ModelExpressionProblem::Species;
                problem.index = s;
                return false;
            }
            out.drawnPopulations[s] = drawnValue ? 1 : 0;
            if (drawnValue && drawer != nullptr && v != std::floor(v)) {
                problem.where = ModelExpressionProblem::Species;
                problem.index = s;
                problem.message = " drew " + model_expressions_detail::numberText(v) +
                                  "; populations must be whole numbers of at least 0 (round the draw, as in "
                                  "round(rnorm(50, 5)))";
                return false;
            }
            if (v < 0.0) {
                problem.where = ModelExpressionProblem::Species;
                problem.index = s;
                problem.message = " is negative (" + model_expressions_detail::numberText(v) + ", the value of \"" +
                                  texts.speciesTexts[s] + "\")";
                return false;
            }
            out.populations[s] = v;
        }

        const std::size_t R = texts.hasPropensity.size();
        out.rates.assign(R, std::nan(""));
        out.propensities.resize(R);
        out.drawnRates.assign(R, 0);
        for (std::size_t j = 0; j < R; ++j) {
            if (texts.hasPropensity[j]) {
                ExpressionError error;
                const std::string& text = texts.propensityTexts[j];
                if (!compileExpression(text, propensityResolver(), out.propensities[j], error)) {
                    problem.where = ModelExpressionProblem::Propensity;
                    problem.index = j;
                    problem.message = describe(error, text, Context::Propensity);
                    return false;
                }
                continue;
            }
            double v;
            bool drawnValue = false;
            if (!constant(texts.rateTexts[j], Context::Rate, v, problem, &drawnValue)) {
                problem.where = ModelExpressionProblem::Rate;
                problem.index = j;
                return false;
            }
            out.drawnRates[j] = drawnValue ? 1 : 0;
            if (v < 0.0) {
                problem.where = ModelExpressionProblem::Rate;
                problem.index = j;
                problem.message = " is negative (" + model_expressions_detail::numberText(v) + ", the value of \"" +
                                  texts.rateTexts[j] + "\")";
                return false;
            }
            out.rates[j] = v;
        }
        return true;
    }

private:
    enum class Context { Parameter, Population, Rate, Propensity };

    const ModelTexts& texts;
    NameIndex speciesIndex, parameterIndex;
    std::vector<double> values;
    std::vector<int> state;  // 0 not evaluated, 1 in progress, 2 evaluated
    std::vector<char> drawn;  // per parameter: drawn per realization (its value is NaN)
    ExpressionDrawer<boost::random::mt19937>* drawer = nullptr;
    mutable long lastPlainParameter = -2;  // the parameter the last plain name named

    // constant texts: parameters, and species only to say that they cannot stand there
    struct ConstantResolver {
        const ModelExpressionCompiler* C;
        ExpressionSymbol operator()(const std::string& name) const {
            const long p = C->parameterIndex.find(name);
            if (p >= 0) return ExpressionSymbol::parameter(C->values[static_cast<std::size_t>(p)]);
            const long s = C->speciesIndex.find(name);
            if (s >= 0) return ExpressionSymbol::species(static_cast<int>(s));
            return ExpressionSymbol::unknown();
        }
    };
    struct PropensityResolver {
        const ModelExpressionCompiler* C;
        ExpressionSymbol operator()(const std::string& name) const {
            const long s = C->speciesIndex.find(name);
            if (s >= 0) return ExpressionSymbol::species(static_cast<int>(s));
            const long p = C->parameterIndex.find(name);
            if (p >= 0) return ExpressionSymbol::parameter(C->values[static_cast<std::size_t>(p)]);
            if (name == "t") return ExpressionSymbol::time();
            return ExpressionSymbol::unknown();
        }
    };
    ConstantResolver constantResolver() const { return ConstantResolver{this}; }
    PropensityResolver propensityResolver() const { return PropensityResolver{this}; }

    std::string describe(const ExpressionError& error, const std::string& text, Context context) const {
        const std::string quoted = excerpt(text);
        std::string where = error.position > 0
                                ? " at position " + std::to_string(error.position) + " of \"" + quoted + "\""
                                : " in \"" + quoted + "\"";
        std::string message = error.message;
        if (!error.identifier.empty()) {
            const std::string& name = error.identifier;
            const bool isSpecies = speciesIndex.contains(name);
            const bool isParameter = parameterIndex.contains(name);
            if (isSpecies && context != Context::Propensity) {
                if (context == Context::Rate)
                    return ": '" + name + "'" + where +
                           " is a species; a mass-action rate is a constant of numbers and parameters -- give a rate "
                           "law that depends on species in 'propensities' instead";
                return ": '" + name + "'" + where + " is a species; " +
                       (context == Context::Parameter ? "parameter values" : "initial populations") +
                       " may use only numbers and parameters";
            }
            std::string note;
            if (isParameter) {
                note = "a parameter of that name exists";
            } else {
                note = "no species or parameter has this name";
                if (context != Context::Propensity) note = "no parameter has this name";
                if (context != Context::Propensity && !isSpecies) note += " and no species either";
                const std::string close = model_expressions_detail::closestName(name, texts.parameterNames,
                                                                                 context == Context::Propensity
                                                                                     ? texts.speciesNames
                                                                                     : std::vector<std::string>());
                if (!close.empty()) note += "; did you mean '" + close + "'?";
            }
            return ": unknown identifier '" + name + "'" + where + " (" + note + ")";
        }
        return ": " + message + where;
    }

    // Value of a constant text (parameters already evaluated).  With
    // `drawnValue`, a parameter or population text may draw: it is drawn when
    // it draws or reads a drawn parameter, and its value is then NaN.
    bool constant(const std::string& text, Context context, double& value, ModelExpressionProblem& problem,
                  bool* drawnValue = nullptr) const {
        if (drawnValue != nullptr && plainConstant(text, value, *drawnValue)) return true;
        Expression e;
        ExpressionError error;
        ExpressionOptions options;
        options.constant = true;
        options.draws = context == Context::Parameter || context == Context::Population;
        if (!compileExpression(text, constantResolver(), e, error, options)) {
            problem.message = describe(error, text, context);
            if (context == Context::Rate && error.message.find("draws a random number") != std::string::npos)
                problem.message += "; draw a parameter instead and read it in the rate";
            return false;
        }
        if (drawnValue != nullptr) {
            bool d = e.draws;
            for (const std::string& name : expressionIdentifiers(text)) {
                const long p = parameterIndex.find(name);
                if (p >= 0 && drawn[static_cast<std::size_t>(p)]) d = true;
            }
            *drawnValue = d;
            if (d && drawer == nullptr) {
                value = std::nan("");
                return true;
            }
        }
        value = drawer != nullptr ? e(std::vector<double>(), 0.0, *drawer) : e.constantValue();
        if (!std::isfinite(value)) {
            problem.message = " is not finite (the value of \"" + text + "\")";
            return false;
        }
        return true;
    }

    // Whether all of `text` is a decimal number as the language reads one:
    // digits with at most one point, then an optional exponent (no sign, no
    // suffix L, no hexadecimal, no white space).
    static bool isPlainNumber(const std::string& text) {
        using expression_detail::isDigit;
        std::size_t i = 0, digits = 0, points = 0;
        for (; i < text.size() && (isDigit(text[i]) || text[i] == '.'); ++i) (text[i] == '.' ? points : digits) += 1;
        if (digits == 0 || points > 1) return false;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
            const std::size_t from = i;
            while (i < text.size() && isDigit(text[i])) ++i;
            if (i == from) return false;
        }
        return i == text.size();
    }

    // The value of a constant text that is one finite number or the name of
    // one parameter, and whether it is drawn per realization, as constant()
    // computes them by compiling the text; false for every other text (other
    // names, species, constants such as pi, values that are not finite),
    // which is then compiled, with its message where it is faulty.
    bool plainConstant(const std::string& text, double& value, bool& drawnValue) const {
        if (text.empty()) return false;
        if (isPlainNumber(text)) {
            // the number's text read as the language's number reader reads it
            const double v = std::strtod(text.c_str(), nullptr);
            if (!std::isfinite(v)) return false;
            value = v;
            drawnValue = false;
            return true;
        }
        if (!expression_detail::startsName(text, 0)) return false;
        for (const char c : text)
            if (!expression_detail::isNameChar(c)) return false;
        // rates of generated networks name their parameters in order
        const long p = parameterIndex.find(text, lastPlainParameter + 1);
        if (p < 0) return false;
        lastPlainParameter = p;
        const std::size_t i = static_cast<std::size_t>(p);
        if (drawn[i] && drawer == nullptr) {
            value = std::nan("");
            drawnValue = true;
            return true;
        }
        if (!std::isfinite(values[i])) return false;
        value = values[i];
        drawnValue = drawn[i] != 0;
        return true;
    }

    // parameters in the order their references need, without recursion
    bool parameters(ModelExpressionProblem& problem) {
        const std::size_t P = texts.parameterNames.size();
        std::vector<std::vector<std::size_t>> references(P);
        for (std::size_t i = 0; i < P; ++i) {
            if (isPlainNumber(texts.parameterTexts[i])) continue;
            for (const std::string& name : expressionIdentifiers(texts.parameterTexts[i])) {
                const long p = parameterIndex.find(name);
                if (p >= 0) references[i].push_back(static_cast<std::size_t>(p));
            }
        }
        std::vector<std::pair<std::size_t, std::size_t>> stack;  // parameter, next reference
        for (std::size_t root = 0; root < P; ++root) {
            if (state[root] == 2) continue;
            stack.assign(1, std::make_pair(root, std::size_t(0)));
            state[root] = 1;
            while (!stack.empty()) {
                std::pair<std::size_t, std::size_t>& top = stack.back();
                const std::size_t i = top.first;
                if (top.second < references[i].size()) {
                    const std::size_t r = references[i][top.second++];
                    if (state[r] == 2) continue;
                    if (state[r] == 1) {
                        problem.where = ModelExpressionProblem::Parameter;
                        problem.index = r;
                        std::string chain;
                        bool on = false;
                        for (const auto& entry : stack) {
                            if (entry.first == r) on = true;
                            if (on) chain += "'" + texts.parameterNames[entry.first] + "' -> ";
                        }
                        chain += "'" + texts.parameterNames[r] + "'";
                        problem.message = ": parameters refer to each other in a loop (" + chain + ")";
                        return false;
                    }
                    state[r] = 1;
                    stack.push_back(std::make_pair(r, std::size_t(0)));
                    continue;
                }
                double v;
                bool drawnValue = false;
                if (!constant(texts.parameterTexts[i], Context::Parameter, v, problem, &drawnValue)) {
                    problem.where = ModelExpressionProblem::Parameter;
                    problem.index = i;
                    return false;
                }
                values[i] = v;
                drawn[i] = drawnValue ? 1 : 0;
                state[i] = 2;
                stack.pop_back();
            }
        }
        return true;
    }
};

// Prints the problem with the name of the parameter, species or reaction of
// the model it concerns and raises the fatal error.
[[noreturn]] inline void refuseModelExpression(const ModelExpressionProblem& problem, const ModelDescription& model,
                                               const char* caller) {
    static const char* kinds[] = {"", "parameter ", "initial population of species ", "rate of reaction ",
                                  "propensity of reaction "};
    std::string name;
    if (problem.where == ModelExpressionProblem::Parameter) name = model.parameters[problem.index].id;
    else if (problem.where == ModelExpressionProblem::Species) name = model.species[problem.index].id;
    else name = model.reactions[problem.index].id;
    console() << "Vexmora ERROR (" << caller << "): " << kinds[problem.where] << name << problem.message << "\n";
    fatal(ErrorKind::model, FATAL_TERMINATING, {name});
}

// The rates and initial populations of a mass-action model computed in the
// language, for hosts whose texts are written in it: the model then takes
// them instead of evaluating its texts.  A text that is not valid prints its
// problem (from "ModelExpressions") and raises the fatal error.
inline void evaluateModelValues(ModelDescription& model) {
    ModelTexts texts;
    for (const ParameterDescription& p : model.parameters) {
        texts.parameterNames.push_back(p.id);
        texts.parameterTexts.push_back(p.expression);
    }
    for (const SpeciesDescription& s : model.species) {
        texts.speciesNames.push_back(s.id);
        texts.speciesTexts.push_back(s.initialPopulation);
    }
    for (const ReactionDescription& r : model.reactions) texts.rateTexts.push_back(r.rate);
    texts.propensityTexts.assign(model.reactions.size(), std::string());
    texts.hasPropensity.assign(model.reactions.size(), false);
    ModelExpressions values;
    ModelExpressionProblem problem;
    if (!ModelExpressionCompiler(texts).compile(values, problem)) refuseModelExpression(problem, model, "ModelExpressions");
    model.valuesComputed = true;
    model.rateValues = std::move(values.rates);
    model.populationValues = std::move(values.populations);
}

}  // namespace vexmora

#endif
