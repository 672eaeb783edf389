// expression evaluator for parameter, rate and initial-population texts.
//
// StringCalculator evaluates a text of numbers, the operators + - * / % ^,
// parentheses, commas and the functions exp, min and max with two stacks (one
// of operator codes, one of operand values), character by character.  The
// letter e between two numbers is scientific notation.  Identifiers are not
// known here: the parameter table replaces them by values first.
//
// A failure prints an explanation to console(); evaluate() then returns false,
// calculateString() the failure value -32768.  A text whose value is -32768
// evaluates like any other (the failure is told by the flag, not the value).
// Texts whose
// value would otherwise be a guess are refused the same way: a remainder by a
// zero integer, a text that leaves no value, a function with the wrong number
// of arguments, a sign in front of a parenthesis or function, two operands
// without an operator between them and a number with more than one point.
// A sign belongs to the number it stands before and binds tighter than every
// operator; several signs in a row multiply (--2 is 2), so a negative value
// substituted after a sign keeps its meaning.
//
// The calculator keeps no state between calls, so one calculator may serve
// several threads at once.
#ifndef VEXMORA_MODEL_STRINGCALCULATOR_H
#define VEXMORA_MODEL_STRINGCALCULATOR_H

#include "vexmora/platform/Console.h"
#include "vexmora/platform/Excerpt.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stack>
#include <string>
#include <utility>
#include <vector>

namespace vexmora {

// The functions the evaluator knows: name and the one-character code that
// stands for it on the operator stack.
class SupportedFunctions {
public:
    SupportedFunctions() {
        functions.push_back(std::make_pair(std::string("exp"), std::string("x")));
        functions.push_back(std::make_pair(std::string("min"), std::string("n")));
        functions.push_back(std::make_pair(std::string("max"), std::string("m")));
    }

    // whether a text is the name of a supported function
    bool isFunctionName(const std::string& name) const {
        for (std::size_t i = 0; i < functions.size(); ++i)
            if (functions[i].first == name) return true;
        return false;
    }

    // number of arguments of the function with this code, 0 when the code
    // names no function
    static int arityOfCode(char code) {
        switch (code) {
            case 'x': return 1;
            case 'n':
            case 'm': return 2;
            default: return 0;
        }
    }

    // name of the function with this code (empty when there is none)
    std::string nameOfCode(char code) const {
        for (std::size_t i = 0; i < functions.size(); ++i)
            if (functions[i].second[0] == code) return functions[i].first;
        return std::string();
    }

    std::vector<std::pair<std::string, std::string> > functions;
};

class StringCalculator {
public:
    static constexpr double FailureValue = -32768.0;

    StringCalculator() {}

    // value of the text, or -32768 on failure.
    double calculateString(std::string text) const {
        bool ok = false;
        const double value = evaluateText(std::move(text), ok);
        return ok ? value : FailureValue;
    }

    // whether the text could be evaluated; its value in `value` if so
    bool evaluate(std::string text, double& value) const {
        bool ok = false;
        const double result = evaluateText(std::move(text), ok);
        if (ok) value = result;
        return ok;
    }

    // The value of the text; `ok` tells whether it is one (every return but
    // the last is a failure).
    double evaluateText(std::string text, bool& ok) const {
        ok = false;
        normalize(text);
        replaceFunctionNames(text);

        std::stack<char> operators;
        std::stack<double> operands;
        operators.push('#');

        // one entry per open parenthesis: the code of the function whose
        // arguments it encloses (0 for a plain group) and the commas seen
        std::vector<std::pair<char, int> > groups;
        // true after an operand (a number or a closed group): the next
        // character must be an operator, a comma or a closing parenthesis
        bool afterOperand = false;

        const std::size_t n = text.size();
        std::size_t j = 0;
        while (j < n) {
            const char ch = text[j];
            const bool previousEndsOperand =
                j > 0 && (isDigit(text[j - 1]) || text[j - 1] == '.' || text[j - 1] == ')');
            const bool startsNumber = isDigit(ch) || ch == '.' || ((ch == '+' || ch == '-') && !previousEndsOperand);

            if (startsNumber) {
                if (afterOperand) return missingOperator(ch, text);
                // leading signs (a value substituted after a sign brings its
                // own), then the digits and points
                bool negative = false;
                std::size_t digitsBegin = j;
                while (digitsBegin < n && (text[digitsBegin] == '+' || text[digitsBegin] == '-')) {
                    if (text[digitsBegin] == '-') negative = !negative;
                    ++digitsBegin;
                }
                std::size_t end = digitsBegin;
                while (end < n && (isDigit(text[end]) || text[end] == '.')) ++end;
                if (end == digitsBegin) {
                    console() << "Vexmora ERROR (StringCalculator::calculateString): sign " << ch
                              << " is not followed by a number, please check your equation\n";
                    return failed(text);
                }
                const std::string digits = text.substr(digitsBegin, end - digitsBegin);
                if (!wellFormedNumber(digits)) {
                    console() << "Vexmora ERROR (StringCalculator::calculateString): number "
                              << excerpt(text.substr(j, end - j)) << " is not well formed, please check your equation\n";
                    return failed(text);
                }
                const double magnitude = std::atof(digits.c_str());
                operands.push(negative ? -magnitude : magnitude);
                afterOperand = true;
                j = end;
                continue;
            }

            switch (ch) {
                case '(':
                    if (afterOperand) return missingOperator(ch, text);
                    groups.push_back(std::make_pair(j > 0 ? functionCodeAt(text, j - 1) : '\0', 0));
                    operators.push('#');
                    break;
                case ')': {
                    if (!groups.empty()) {
                        const char code = groups.back().first;
                        if (code != '\0' && groups.back().second != SupportedFunctions::arityOfCode(code) - 1)
                            return wrongArgumentCount(code, text);
                        groups.pop_back();
                    }
                    int popped;
                    while ((popped = popOperator(operators, operands)) == 1) {
                    }
                    if (popped != 0) return failed(text);
                    if (operators.empty()) {
                        console() << "Vexmora ERROR (StringCalculator::popOperator): operator stack is empty, "
                                     "please check your equation\n";
                        return failed(text);
                    }
                    afterOperand = true;
                    break;
                }
                case 'x':
                case 'm':
                case 'n':
                    if (afterOperand) return missingOperator(ch, text);
                    // min and max need their parenthesised argument list (a
                    // character that is not recognised is reported next)
                    if (ch != 'x' && (j + 1 >= n || (text[j + 1] != '(' && isRecognized(text[j + 1]))))
                        return wrongArgumentCount(ch, text);
                    operators.push(ch);
                    break;
                case 'e':
                    operators.push(ch);
                    afterOperand = false;
                    break;
                case ',': {
                    if (groups.empty() || groups.back().first == '\0') {
                        console() << "Vexmora ERROR (StringCalculator::calculateString): comma outside the "
                                     "arguments of a function, please check your equation\n";
                        return failed(text);
                    }
                    if (++groups.back().second >= SupportedFunctions::arityOfCode(groups.back().first))
                        return wrongArgumentCount(groups.back().first, text);
                    while (!operators.empty() && operators.top() != '#')
                        if (popOperator(operators, operands) == FailureResult) return failed(text);
                    afterOperand = false;
                    break;
                }
                case '^':
                    while (!operators.empty() && isOneOf(operators.top(), "ex^mn"))
                        if (popOperator(operators, operands) == FailureResult) return failed(text);
                    operators.push(ch);
                    afterOperand = false;
                    break;
                case '*':
                case '/':
                case '%':
                    while (!operators.empty() && isOneOf(operators.top(), "ex^mn*/%"))
                        if (popOperator(operators, operands) == FailureResult) return failed(text);
                    operators.push(ch);
                    afterOperand = false;
                    break;
                case '+':
                case '-':
                    while (!operators.empty() && operators.top() != '#')
                        if (popOperator(operators, operands) == FailureResult) return failed(text);
                    operators.push(ch);
                    afterOperand = false;
                    break;
                default:
                    console() << "Vexmora ERROR (StringCalculator::calculateString): character " << ch
                              << " in equation \"" << excerpt(text) << "\" not recognized\n";
                    return FailureValue;
            }
            ++j;
        }

        int popped;
        while ((popped = popOperator(operators, operands)) == 1) {
        }
        if (popped != 0 || !operators.empty()) return failed(text);
        if (operands.empty()) {
            console() << "Vexmora ERROR (StringCalculator::calculateString): operand stack is empty, "
                         "please check your equation\n";
            return failed(text);
        }
        if (operands.size() > 1) {
            console() << "Vexmora ERROR (StringCalculator::calculateString): operands are left without "
                         "operator, please check your equation\n";
            return failed(text);
        }
        ok = true;
        return operands.top();
    }

    // Apply the operator on top of the stack: 1 when an operator was
    // applied, 0 when a # marker was removed, FailureResult on failure.
    int popOperator(std::stack<char>& operators, std::stack<double>& operands) const {
        if (operators.empty()) {
            console() << "Vexmora ERROR (StringCalculator::popOperator): operator stack is empty, please check "
                         "your equation\n";
            return FailureResult;
        }
        const char code = operators.top();
        operators.pop();
        if (code == '#') return 0;
        if (code == 'x') {
            if (operands.empty()) return missingOperand();
            operands.top() = std::exp(operands.top());
            return 1;
        }
        if (operands.empty()) return missingOperand();
        const double right = operands.top();
        operands.pop();
        if (operands.empty()) return missingOperand();
        const double left = operands.top();
        operands.pop();
        double value = 0.0;
        if (!calculate(code, left, right, value)) return FailureResult;
        operands.push(value);
        return 1;
    }

    // one binary operation: false on failure, else its value in `result`
    bool calculate(char code, double left, double right, double& result) const {
        switch (code) {
            case '+': result = left + right; return true;
            case '-': result = left - right; return true;
            case '*': result = left * right; return true;
            case '/':
                if (right == 0.0) {
                    console() << "Vexmora ERROR (StringCalculator::calculate): denominator is 0!\n";
                    return false;
                }
                result = left / right;
                return true;
            case '%': {
                // both operands truncated toward zero to 32-bit integers
                const double l = std::trunc(left), r = std::trunc(right);
                if (!(l >= -2147483648.0 && l <= 2147483647.0 && r >= -2147483648.0 && r <= 2147483647.0)) {
                    console() << "Vexmora ERROR (StringCalculator::calculate): remainder operand is not in the "
                                 "range of 32-bit integers!\n";
                    return false;
                }
                const std::int64_t li = static_cast<std::int64_t>(l), ri = static_cast<std::int64_t>(r);
                if (ri == 0) {
                    console() << "Vexmora ERROR (StringCalculator::calculate): remainder denominator is 0!\n";
                    return false;
                }
                result = static_cast<double>(li % ri);
                return true;
            }
            case '^': result = std::pow(left, right); return true;
            case 'e': result = left * std::pow(10.0, right); return true;
            case 'm': result = left > right ? left : right; return true;
            case 'n': result = left < right ? left : right; return true;
            default:
                console() << "Vexmora ERROR (StringCalculator::calculate): unknown operator " << code << "\n";
                return false;
        }
    }

    SupportedFunctions functions;

private:
    static constexpr int FailureResult = -32768;

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isOneOf(char c, const char* set) {
        for (; *set != '\0'; ++set)
            if (*set == c) return true;
        return false;
    }

    // a character the scanner knows
    static bool isRecognized(char c) { return isDigit(c) || isOneOf(c, ".+-*/%^(),exmn"); }

    // the function code at position p, or 0 when the character there is none
    static char functionCodeAt(const std::string& text, std::size_t p) {
        return SupportedFunctions::arityOfCode(text[p]) > 0 ? text[p] : '\0';
    }

    // at most one point and at least one digit
    static bool wellFormedNumber(const std::string& number) {
        int points = 0, digits = 0;
        for (char c : number) {
            if (c == '.') ++points;
            else if (isDigit(c)) ++digits;
        }
        return points <= 1 && digits > 0;
    }

    // remove spaces, lower the case of letters
    static void normalize(std::string& text) {
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            if (c == ' ') continue;
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out.push_back(c);
        }
        text.swap(out);
    }

    // replace every function name standing on its own (not inside a longer
    // word, not at the very end) by its code
    void replaceFunctionNames(std::string& text) const {
        for (std::size_t f = 0; f < functions.functions.size(); ++f) {
            const std::string& name = functions.functions[f].first;
            const std::string& code = functions.functions[f].second;
            std::size_t p = text.find(name, 0);
            while (p != std::string::npos) {
                const std::size_t after = p + name.size();
                if ((p == 0 || !isLetter(text[p - 1])) && after < text.size() && !isLetter(text[after]))
                    text.replace(p, name.size(), code);
                p = text.find(name, p + 1);
            }
        }
    }

    static double failed(const std::string& text) {
        console() << "Vexmora ERROR (StringCalculator::calculateString): while calculating equation "
                  << excerpt(text) << "\n";
        return FailureValue;
    }

    static double missingOperator(char ch, const std::string& text) {
        console() << "Vexmora ERROR (StringCalculator::calculateString): operator missing before " << ch
                  << ", please check your equation\n";
        return failed(text);
    }

    double wrongArgumentCount(char code, const std::string& text) const {
        const int arity = SupportedFunctions::arityOfCode(code);
        console() << "Vexmora ERROR (StringCalculator::calculateString): function " << functions.nameOfCode(code)
                  << " takes " << arity << (arity == 1 ? " argument" : " arguments")
                  << ", please check your equation\n";
        return failed(text);
    }

    static int missingOperand() {
        console() << "Vexmora ERROR (StringCalculator::popOperator): operand stack is empty, please check your "
                     "equation\n";
        return FailureResult;
    }
};

}  // namespace vexmora

#endif
