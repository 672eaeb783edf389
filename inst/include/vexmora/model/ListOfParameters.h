// Parameter table: named values given as expression texts that may refer to
// other parameters.  The table links the parameters (who refers to whom),
// evaluates them in dependency order with loop detection, and replaces
// parameter identifiers in any text by their values, so that the expression
// evaluator can compute rates and initial populations.
//
// Identifiers are matched as whole, case-sensitive texts.  Walking a text, an
// identifier begins at a letter or an underscore, except that a letter e or E
// right after a letter, digit or underscore begins none (so the exponent of
// 1e5 or 2.5E-3 is not taken for an identifier); it runs over the following
// letters, digits and underscores.
#ifndef VEXMORA_MODEL_LISTOFPARAMETERS_H
#define VEXMORA_MODEL_LISTOFPARAMETERS_H

#include "vexmora/platform/Console.h"
#include "vexmora/platform/NumberText.h"
#include "vexmora/model/StringCalculator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexmora {

// Insert value at its ascending place unless the vector already holds it.
template <typename VectorType, typename ValueType>
bool insertToSortedArray(VectorType& array, ValueType value) {
    for (typename VectorType::iterator it = array.begin(); it != array.end(); ++it) {
        if (*it == value) return true;
        if (*it > value) {
            array.insert(it, value);
            return true;
        }
    }
    array.push_back(value);
    return true;
}

// Erase value from the vector, keeping the order of the others; a value that
// is not there is reported and the vector stays unchanged.
template <typename VectorType, typename ValueType>
void delFromSortedArray(VectorType& array, ValueType value) {
    for (typename VectorType::iterator it = array.begin(); it != array.end(); ++it) {
        if (*it == value) {
            array.erase(it);
            return;
        }
    }
    console() << "Vexmora ERROR (Vector_Manipulation::delFromSortedArray): delete non-existing element from sorted "
                 "array\n";
}

class Parameter {
public:
    Parameter() : calculationFlag(-1), value(0.0) {}
    Parameter(const std::string& id, const std::string& expression)
        : id(id), expression(expression), calculationFlag(-1), value(0.0) {}

    std::string id;
    std::string expression;
    // -1: not calculated; 0: calculation in progress; 1: calculated
    int calculationFlag;
    double value;
    // parameters whose expressions refer to this one, ascending
    std::vector<unsigned int> dependentParameters;
    // parameters this one's expression refers to, ascending
    std::vector<unsigned int> referencedParameters;
};

class ListOfParameters {
public:
    static constexpr unsigned int NotFound = 4294967295u;

    // Work out the references of every parameter and the reverse lists.
    bool linkParameters() {
        indexIdentifiers();
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            parameters[i].referencedParameters = analyzeParameterExpression(parameters[i].expression);
            const std::vector<unsigned int>& references = parameters[i].referencedParameters;
            for (std::size_t r = 0; r < references.size(); ++r)
                insertToSortedArray(parameters[references[r]].dependentParameters, static_cast<unsigned int>(i));
        }
        return true;
    }

    // Calculate every parameter, in table order; false at the first failure.
    bool calculateParameters() {
        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (!calculateParameter(static_cast<unsigned int>(i))) return false;
        return true;
    }

    // Calculate parameter i, the parameters it refers to first.  The walk
    // over the references keeps its own stack, so a long chain of references
    // cannot exhaust the thread's stack; it visits the parameters in the
    // order a recursive calculation would.
    bool calculateParameter(unsigned int i) {
        if (i >= parameters.size()) {
            console() << "Vexmora ERROR (Parameter::calculateParameter): parameter index " << i
                      << " out of range\n";
            return false;
        }
        if (parameters[i].calculationFlag == 1) return true;
        if (parameters[i].calculationFlag == 0) return reportLoop();

        // (parameter, position of the next reference to look at)
        std::vector<std::pair<unsigned int, std::size_t> > chain;
        parameters[i].calculationFlag = 0;
        chain.push_back(std::make_pair(i, std::size_t(0)));
        while (!chain.empty()) {
            Parameter& current = parameters[chain.back().first];
            std::size_t& next = chain.back().second;
            while (next < current.referencedParameters.size() &&
                   parameters[current.referencedParameters[next]].calculationFlag == 1)
                ++next;
            if (next < current.referencedParameters.size()) {
                const unsigned int r = current.referencedParameters[next];
                ++next;
                if (parameters[r].calculationFlag == 0) return reportLoop();
                parameters[r].calculationFlag = 0;
                chain.push_back(std::make_pair(r, std::size_t(0)));
                continue;
            }
            if (!evaluate(current)) return false;
            chain.pop_back();
        }
        return true;
    }

    // Indices of the parameters a text names, ascending, each once.
    std::vector<unsigned int> analyzeParameterExpression(const std::string& text) const {
        std::vector<unsigned int> found;
        std::size_t position = 0, length = 0;
        while (nextIdentifier(text, position, position, length)) {
            const unsigned int index = findParameterWithId(text.substr(position, length));
            if (index != NotFound) found.push_back(index);
            position += length;
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

    // The text with every parameter identifier replaced by the parameter's
    // value, in digits that read back exactly; function names stay.  Empty on failure:
    // an identifier that names neither a parameter nor a function, a
    // parameter whose value is not a finite number (no text the evaluator
    // reads stands for it), or a parameter standing right next to a number
    // (as in 2k or k 2), where the digits of the value would merge with the
    // number.
    std::string parameterSubstitution(const std::string& text) const {
        std::string result = text;
        std::size_t position = 0, length = 0;
        while (nextIdentifier(result, position, position, length)) {
            const std::string id = result.substr(position, length);
            const unsigned int index = findParameterWithId(id);
            if (index != NotFound) {
                if (!std::isfinite(parameters[index].value)) {
                    console() << "Vexmora ERROR (Parameter::parameterSubstitution): parameter " << id
                              << " is not a finite number\n";
                    return std::string();
                }
                if (touchesNumber(result, position, length)) {
                    console() << "Vexmora ERROR (Parameter::parameterSubstitution): parameter " << id
                              << " stands next to a number without an operator\n";
                    return std::string();
                }
                const std::string value = formatValue(parameters[index].value);
                result.replace(position, length, value);
                position += value.size();
            } else if (functions.isFunctionName(id)) {
                position += length;
            } else {
                console() << "Vexmora ERROR (Parameter::parameterSubstitution): parameter " << id
                          << " not found in parameters list\n";
                return std::string();
            }
        }
        return result;
    }

    // index of the first parameter with this identifier, or 4294967295.
    unsigned int findParameterWithId(const std::string& id) const {
        if (indexedCount == parameters.size()) {
            const std::unordered_map<std::string, unsigned int>::const_iterator found = firstWithId.find(id);
            return found == firstWithId.end() ? NotFound : found->second;
        }
        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (parameters[i].id == id) return static_cast<unsigned int>(i);
        return NotFound;
    }

    // Mark parameter i and everything that depends on it, directly or through
    // other parameters, for recalculation.  Each parameter is visited once,
    // so the walk ends on a graph with cycles as well.
    bool markParameterCalculationFlag(unsigned int i) {
        if (i >= parameters.size()) return true;
        std::vector<char> visited(parameters.size(), 0);
        std::vector<unsigned int> pending(1, i);
        visited[i] = 1;
        while (!pending.empty()) {
            const unsigned int p = pending.back();
            pending.pop_back();
            parameters[p].calculationFlag = -1;
            const std::vector<unsigned int>& dependents = parameters[p].dependentParameters;
            for (std::size_t d = dependents.size(); d-- > 0;) {
                if (!visited[dependents[d]]) {
                    visited[dependents[d]] = 1;
                    pending.push_back(dependents[d]);
                }
            }
        }
        return true;
    }

    // Give parameter i a new expression and recalculate whatever depends on
    // it.  With evaluateNow the text is evaluated at once and the parameter
    // becomes the constant, written in digits that read back exactly.
    bool updateParameter(unsigned int i, std::string text, bool evaluateNow) {
        if (i >= parameters.size()) {
            console() << "Vexmora ERROR (Parameter::updateParameter): parameter index " << i << " out of range\n";
            return false;
        }
        const std::vector<unsigned int> newReferences =
            evaluateNow ? std::vector<unsigned int>() : analyzeParameterExpression(text);
        const std::vector<unsigned int> oldReferences = parameters[i].referencedParameters;
        for (std::size_t k = 0; k < oldReferences.size(); ++k)
            if (std::find(newReferences.begin(), newReferences.end(), oldReferences[k]) == newReferences.end())
                delFromSortedArray(parameters[oldReferences[k]].dependentParameters, i);
        for (std::size_t k = 0; k < newReferences.size(); ++k)
            if (std::find(oldReferences.begin(), oldReferences.end(), newReferences[k]) == oldReferences.end())
                insertToSortedArray(parameters[newReferences[k]].dependentParameters, i);

        if (evaluateNow) {
            const std::string substituted = parameterSubstitution(text);
            if (substituted.empty()) return reportUpdateFailure(i);
            if (!calculator.evaluate(substituted, parameters[i].value)) return reportUpdateFailure(i);
            parameters[i].expression = formatValue(parameters[i].value);
        } else {
            parameters[i].expression = text;
        }

        parameters[i].referencedParameters = newReferences;
        markParameterCalculationFlag(i);
        for (std::size_t k = 0; k < parameters.size(); ++k)
            if (!calculateParameter(static_cast<unsigned int>(k))) return reportUpdateFailure(i);
        return true;
    }

    // A value as the evaluator reads it back exactly: the shortest digits
    // that round-trip the double, without exponent notation (1234567,
    // 0.0000001, 0.3333333333333333).
    static std::string formatValue(double value) { return plainDecimalText(value); }

    StringCalculator calculator;
    SupportedFunctions functions;
    std::vector<Parameter> parameters;

private:
    // The index behind findParameterWithId: the first parameter of every
    // identifier.  linkParameters() builds it on the thread that fills the
    // table; it describes the table as long as no parameter is added (a
    // lookup in a longer table searches linearly), and lookups never change
    // it, so worker threads may share it.
    void indexIdentifiers() {
        firstWithId.clear();
        firstWithId.reserve(parameters.size());
        for (std::size_t i = 0; i < parameters.size(); ++i)
            firstWithId.emplace(parameters[i].id, static_cast<unsigned int>(i));
        indexedCount = parameters.size();
    }

    std::unordered_map<std::string, unsigned int> firstWithId;
    std::size_t indexedCount = static_cast<std::size_t>(-1);

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isWordCharacter(char c) { return isLetter(c) || isDigit(c) || c == '_'; }

    // Find the next identifier at or after position from: its start and
    // length.  False when there is none.
    static bool nextIdentifier(const std::string& text, std::size_t from, std::size_t& start, std::size_t& length) {
        for (std::size_t j = from; j < text.size(); ++j) {
            const char c = text[j];
            if (!isLetter(c) && c != '_') continue;
            if ((c == 'e' || c == 'E') && j > 0 && isWordCharacter(text[j - 1])) continue;
            std::size_t end = j + 1;
            while (end < text.size() && isWordCharacter(text[end])) ++end;
            start = j;
            length = end - j;
            return true;
        }
        return false;
    }

    // Whether the identifier at [position, position + length) has a digit,
    // a point or a closing parenthesis before it, or a digit or a point after
    // it, with nothing but spaces in between: the evaluator removes spaces,
    // so the value would merge with that number or lose its operator.
    static bool touchesNumber(const std::string& text, std::size_t position, std::size_t length) {
        std::size_t before = position;
        while (before > 0 && text[before - 1] == ' ') --before;
        if (before > 0) {
            const char c = text[before - 1];
            if (isDigit(c) || c == '.' || c == ')') return true;
        }
        std::size_t after = position + length;
        while (after < text.size() && text[after] == ' ') ++after;
        if (after < text.size()) {
            const char c = text[after];
            if (isDigit(c) || c == '.') return true;
        }
        return false;
    }

    // Substitute and evaluate one parameter whose references are calculated.
    bool evaluate(Parameter& parameter) {
        const std::string substituted = parameterSubstitution(parameter.expression);
        if (substituted.empty()) return reportCalculationFailure(parameter);
        if (!calculator.evaluate(substituted, parameter.value)) return reportCalculationFailure(parameter);
        parameter.calculationFlag = 1;
        return true;
    }

    static bool reportLoop() {
        console() << "Vexmora ERROR (Parameter::calculateParameter): there is a loop in parameters link graph\n";
        return false;
    }

    static bool reportCalculationFailure(const Parameter& parameter) {
        console() << "Vexmora ERROR (Parameter::calculateParameter): while calculating parameter " << parameter.id
                  << "\n";
        return false;
    }

    bool reportUpdateFailure(unsigned int i) const {
        console() << "Vexmora ERROR (Parameter::updateParameter): while updating parameter " << parameters[i].id
                  << "\n";
        return false;
    }
};

}  // namespace vexmora

#endif
