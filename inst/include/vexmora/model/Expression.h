// Compiled arithmetic expressions over species populations, parameters and
// time: propensities of any rate law, and later event triggers and observables.
//
// A text is compiled once into a flat postfix program over a small fixed stack.
// Parameters enter as constants at full double precision, constant
// subexpressions are folded, and a binary operation whose right operand is a
// constant or a species reads it directly instead of from the stack.
// Evaluation allocates nothing, parses nothing and calls nothing outside this
// file; a compiled expression reports which species it reads (for dependency
// graphs) and whether it reads the time, and gives its partial derivative with
// respect to any species by forward-mode dual numbers over the same program.
//
// Two dialects share the compiler:
//  - Standard: the language of propensities.  + - * / ^ (right-associative,
//    binding tighter than a unary sign, so -2^2 is -4), comparisons < <= > >=
//    == != giving 1 or 0, && || !, parentheses, numbers in decimal and
//    scientific notation, the time t, and the functions of FunctionTable.
//  - Plain: the language of mass-action rates, parameter values and initial
//    populations.  A sign before a number or a parameter binds tighter than
//    every operator (-2^2 is 4, 2^-1 is 0.5; several signs multiply), % is the
//    remainder of the operands truncated to integers, the functions are exp,
//    min and max, and digits separated by spaces join into one number.  Such
//    a text may name parameters only; its value is a constant.
//
// The header uses only the standard library.
#ifndef VEXMORA_MODEL_EXPRESSION_H
#define VEXMORA_MODEL_EXPRESSION_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vexmora {

enum class ExpressionDialect { Standard, Plain };

// One step of a compiled program.
struct ExpressionInstruction {
    enum Code : std::uint8_t {
        Constant,  // push Value
        Species,   // push population Index
        Time,      // push the time
        Negate, Not,
        Add, Subtract, Multiply, Divide, Remainder, Power,
        Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual, And, Or,
        Exp, Log, Log10, Sqrt, Abs, Floor, Ceiling,
        Min, Max,  // Index holds the number of arguments (2 or more)
        Hill,      // hill(x, K, n) = x^n / (K^n + x^n)
        MichaelisMenten,  // mm(x, K) = x / (K + x)
        // fused forms of the commonest steps, so that a short rate law takes
        // few dispatches: Value times population Index, and the four
        // arithmetic operations with a constant (Value) or a population
        // (Index) as right operand
        ScaledSpecies,
        OffsetSpecies,  // population Index plus Value
        AddConstant, SubtractConstant, MultiplyConstant, DivideConstant,
        AddSpecies, SubtractSpecies, MultiplySpecies, DivideSpecies
    };
    // where the right operand of a binary operation comes from
    enum Operand : std::uint8_t { FromStack, FromConstant, FromSpecies };

    Code op;
    Operand right;
    std::int32_t index;
    double value;
};

// Functions of the standard dialect: name, code, least and most arguments.
struct ExpressionFunction {
    const char* name;
    ExpressionInstruction::Code op;
    int minArguments;
    int maxArguments;  // -1: any number from MinArguments on
};

inline const std::vector<ExpressionFunction>& expressionFunctions() {
    typedef ExpressionInstruction I;
    static const std::vector<ExpressionFunction> table = {
        {"exp", I::Exp, 1, 1},     {"log", I::Log, 1, 1},     {"log10", I::Log10, 1, 1},
        {"sqrt", I::Sqrt, 1, 1},   {"abs", I::Abs, 1, 1},     {"floor", I::Floor, 1, 1},
        {"ceiling", I::Ceiling, 1, 1}, {"pow", I::Power, 2, 2}, {"min", I::Min, 2, -1},
        {"max", I::Max, 2, -1},    {"hill", I::Hill, 3, 3},   {"mm", I::MichaelisMenten, 2, 2}};
    return table;
}

// A number with its derivative in one direction.
struct ExpressionDual {
    double v;
    double d;
};

namespace expression_detail {

inline double truncatedRemainder(double left, double right, bool& ok) {
    const double l = std::trunc(left), r = std::trunc(right);
    if (!(l >= -2147483648.0 && l <= 2147483647.0 && r >= -2147483648.0 && r <= 2147483647.0) || r == 0.0) {
        ok = false;
        return 0.0;
    }
    return static_cast<double>(static_cast<std::int64_t>(l) % static_cast<std::int64_t>(r));
}

inline double hill(double x, double K, double n) {
    const double xn = std::pow(x, n);
    return xn / (std::pow(K, n) + xn);
}

inline double truth(bool b) { return b ? 1.0 : 0.0; }

// Plain numbers.
struct RealOps {
    typedef double T;
    static T constant(double c) { return c; }
    static T variable(double v, bool) { return v; }
    static double value(T a) { return a; }
    static T negate(T a) { return -a; }
    static T add(T a, T b) { return a + b; }
    static T subtract(T a, T b) { return a - b; }
    static T multiply(T a, T b) { return a * b; }
    static T divide(T a, T b) { return a / b; }
    static T power(T a, T b) { return std::pow(a, b); }
    static T exp(T a) { return std::exp(a); }
    static T log(T a) { return std::log(a); }
    static T log10(T a) { return std::log10(a); }
    static T sqrt(T a) { return std::sqrt(a); }
    static T abs(T a) { return std::fabs(a); }
    static T hill(T x, T K, T n) { return expression_detail::hill(x, K, n); }
    static T mm(T x, T K) { return x / (K + x); }
};

// Forward-mode dual numbers: value and derivative in one direction.
struct DualOps {
    typedef ExpressionDual T;
    static T constant(double c) { return T{c, 0.0}; }
    static T variable(double v, bool seeded) { return T{v, seeded ? 1.0 : 0.0}; }
    static double value(T a) { return a.v; }
    static T negate(T a) { return T{-a.v, -a.d}; }
    static T add(T a, T b) { return T{a.v + b.v, a.d + b.d}; }
    static T subtract(T a, T b) { return T{a.v - b.v, a.d - b.d}; }
    static T multiply(T a, T b) { return T{a.v * b.v, a.d * b.v + a.v * b.d}; }
    static T divide(T a, T b) { return T{a.v / b.v, (a.d * b.v - a.v * b.d) / (b.v * b.v)}; }
    static T power(T a, T b) {
        const double p = std::pow(a.v, b.v);
        double d = 0.0;
        if (a.d != 0.0) d += (b.v == 0.0 ? 0.0 : b.v * std::pow(a.v, b.v - 1.0)) * a.d;
        if (b.d != 0.0 && a.v > 0.0) d += p * std::log(a.v) * b.d;
        return T{p, d};
    }
    static T exp(T a) {
        const double e = std::exp(a.v);
        return T{e, e * a.d};
    }
    static T log(T a) { return T{std::log(a.v), a.d / a.v}; }
    static T log10(T a) { return T{std::log10(a.v), a.d / (a.v * 2.302585092994045684)}; }
    static T sqrt(T a) {
        const double s = std::sqrt(a.v);
        return T{s, a.d == 0.0 ? 0.0 : a.d / (2.0 * s)};
    }
    static T abs(T a) { return a.v < 0.0 ? negate(a) : a; }
    static T hill(T x, T K, T n) {
        const T xn = power(x, n);
        return divide(xn, add(power(K, n), xn));
    }
    static T mm(T x, T K) { return divide(x, add(K, x)); }
};

}  // namespace expression_detail

// A compiled expression.
class Expression {
public:
    typedef ExpressionInstruction I;
    static constexpr int maxStack = 32;

    Expression() : depth(0), readsTime(false) {}

    // value for the populations p (any type with operator[] giving a number)
    // at time t
    template <typename PopulationsType>
    double operator()(const PopulationsType& p, double t = 0.0) const {
        return run<expression_detail::RealOps>(p, t, -1);
    }

    // value and partial derivative with respect to the population of species s
    template <typename PopulationsType>
    ExpressionDual derivative(const PopulationsType& p, int s, double t = 0.0) const {
        return run<expression_detail::DualOps>(p, t, s);
    }

    bool isConstant() const { return program.size() == 1 && program[0].op == I::Constant; }
    double constantValue() const { return program.empty() ? 0.0 : program[0].value; }

    // the program, for inspection
    std::vector<ExpressionInstruction> program;
    // species the expression reads: indices ascending, without duplicates
    std::vector<int> species;
    int depth;  // stack entries the evaluation needs
    bool readsTime;

private:
    template <typename OpsType, typename PopulationsType>
    static typename OpsType::T load(const PopulationsType& p, int index, int seed) {
        return OpsType::variable(static_cast<double>(p[index]), index == seed);
    }

    template <typename OpsType, typename PopulationsType>
    typename OpsType::T run(const PopulationsType& p, double t, int seed) const {
        typedef typename OpsType::T T;
        using namespace expression_detail;
        T stack[maxStack];
        int top = -1;  // index of the top entry
        for (const ExpressionInstruction& in : program) {
            switch (in.op) {
                case I::Constant: stack[++top] = OpsType::constant(in.value); continue;
                case I::Species: stack[++top] = load<OpsType>(p, in.index, seed); continue;
                case I::ScaledSpecies:
                    stack[++top] = OpsType::multiply(OpsType::constant(in.value), load<OpsType>(p, in.index, seed));
                    continue;
                case I::OffsetSpecies:
                    stack[++top] = OpsType::add(load<OpsType>(p, in.index, seed), OpsType::constant(in.value));
                    continue;
                case I::AddConstant: stack[top] = OpsType::add(stack[top], OpsType::constant(in.value)); continue;
                case I::SubtractConstant:
                    stack[top] = OpsType::subtract(stack[top], OpsType::constant(in.value));
                    continue;
                case I::MultiplyConstant:
                    stack[top] = OpsType::multiply(stack[top], OpsType::constant(in.value));
                    continue;
                case I::DivideConstant: stack[top] = OpsType::divide(stack[top], OpsType::constant(in.value)); continue;
                case I::AddSpecies: stack[top] = OpsType::add(stack[top], load<OpsType>(p, in.index, seed)); continue;
                case I::SubtractSpecies:
                    stack[top] = OpsType::subtract(stack[top], load<OpsType>(p, in.index, seed));
                    continue;
                case I::MultiplySpecies:
                    stack[top] = OpsType::multiply(stack[top], load<OpsType>(p, in.index, seed));
                    continue;
                case I::DivideSpecies:
                    stack[top] = OpsType::divide(stack[top], load<OpsType>(p, in.index, seed));
                    continue;
                case I::Add:
                    if (in.right == I::FromStack) {
                        --top;
                        stack[top] = OpsType::add(stack[top], stack[top + 1]);
                        continue;
                    }
                    break;
                case I::Multiply:
                    if (in.right == I::FromStack) {
                        --top;
                        stack[top] = OpsType::multiply(stack[top], stack[top + 1]);
                        continue;
                    }
                    break;
                case I::Time: stack[++top] = OpsType::constant(t); continue;
                case I::Negate: stack[top] = OpsType::negate(stack[top]); continue;
                case I::Not: stack[top] = OpsType::constant(truth(OpsType::value(stack[top]) == 0.0)); continue;
                case I::Exp: stack[top] = OpsType::exp(stack[top]); continue;
                case I::Log: stack[top] = OpsType::log(stack[top]); continue;
                case I::Log10: stack[top] = OpsType::log10(stack[top]); continue;
                case I::Sqrt: stack[top] = OpsType::sqrt(stack[top]); continue;
                case I::Abs: stack[top] = OpsType::abs(stack[top]); continue;
                case I::Floor: stack[top] = OpsType::constant(std::floor(OpsType::value(stack[top]))); continue;
                case I::Ceiling: stack[top] = OpsType::constant(std::ceil(OpsType::value(stack[top]))); continue;
                case I::Min:
                case I::Max: {
                    const int n = in.index;
                    top -= n - 1;
                    T best = stack[top];
                    for (int k = 1; k < n; ++k) {
                        const T& c = stack[top + k];
                        const bool better = in.op == I::Min ? OpsType::value(c) < OpsType::value(best)
                                                            : OpsType::value(c) > OpsType::value(best);
                        if (better) best = c;
                    }
                    stack[top] = best;
                    continue;
                }
                case I::Hill:
                    top -= 2;
                    stack[top] = OpsType::hill(stack[top], stack[top + 1], stack[top + 2]);
                    continue;
                default: break;
            }
            // binary operations
            T right;
            if (in.right == I::FromConstant) {
                right = OpsType::constant(in.value);
            } else if (in.right == I::FromSpecies) {
                right = load<OpsType>(p, in.index, seed);
            } else {
                right = stack[top--];
            }
            T& left = stack[top];
            switch (in.op) {
                case I::Add: left = OpsType::add(left, right); break;
                case I::Subtract: left = OpsType::subtract(left, right); break;
                case I::Multiply: left = OpsType::multiply(left, right); break;
                case I::Divide: left = OpsType::divide(left, right); break;
                case I::Power: left = OpsType::power(left, right); break;
                case I::MichaelisMenten: left = OpsType::mm(left, right); break;
                case I::Remainder: {
                    bool ok = true;
                    const double r = truncatedRemainder(OpsType::value(left), OpsType::value(right), ok);
                    left = OpsType::constant(ok ? r : std::numeric_limits<double>::quiet_NaN());
                    break;
                }
                case I::Less: left = OpsType::constant(truth(OpsType::value(left) < OpsType::value(right))); break;
                case I::LessEqual: left = OpsType::constant(truth(OpsType::value(left) <= OpsType::value(right))); break;
                case I::Greater: left = OpsType::constant(truth(OpsType::value(left) > OpsType::value(right))); break;
                case I::GreaterEqual:
                    left = OpsType::constant(truth(OpsType::value(left) >= OpsType::value(right)));
                    break;
                case I::Equal: left = OpsType::constant(truth(OpsType::value(left) == OpsType::value(right))); break;
                case I::NotEqual: left = OpsType::constant(truth(OpsType::value(left) != OpsType::value(right))); break;
                case I::And:
                    left = OpsType::constant(truth(OpsType::value(left) != 0.0 && OpsType::value(right) != 0.0));
                    break;
                case I::Or:
                    left = OpsType::constant(truth(OpsType::value(left) != 0.0 || OpsType::value(right) != 0.0));
                    break;
                default: break;
            }
        }
        return stack[0];
    }
};


// What an identifier stands for.  The compiler asks a resolver, a callable
// taking (const std::string& name) and returning a Symbol.
struct ExpressionSymbol {
    enum Kind { Unknown, Species, Parameter, Time };
    Kind kind;
    int index;     // species index
    double value;  // parameter value
    static ExpressionSymbol unknown() { return ExpressionSymbol{Unknown, -1, 0.0}; }
    static ExpressionSymbol species(int i) { return ExpressionSymbol{Species, i, 0.0}; }
    static ExpressionSymbol parameter(double v) { return ExpressionSymbol{Parameter, -1, v}; }
    static ExpressionSymbol time() { return ExpressionSymbol{Time, -1, 0.0}; }
};

// Why a compilation failed: a message and the 1-based position in the text
// (0 when the message concerns the whole text).  For an identifier that the
// resolver does not know, Identifier holds it.
struct ExpressionError {
    std::string message;
    std::size_t position = 0;
    std::string identifier;
    ExpressionSymbol::Kind identifierKind = ExpressionSymbol::Unknown;
    bool failed() const { return !message.empty(); }
};

// The identifiers of a text in order of appearance (function names in call
// position excluded), for working out which parameters refer to which before
// compiling them.
inline std::vector<std::string> expressionIdentifiers(const std::string& text) {
    std::vector<std::string> out;
    const std::size_t n = text.size();
    std::size_t j = 0;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (j < n) {
        const char c = text[j];
        if (digit(c) || c == '.') {
            // a number, its exponent included
            while (j < n && (digit(text[j]) || text[j] == '.')) ++j;
            if (j < n && (text[j] == 'e' || text[j] == 'E')) {
                std::size_t k = j + 1;
                if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
                if (k < n && digit(text[k])) {
                    j = k;
                    while (j < n && digit(text[j])) ++j;
                }
            }
            continue;
        }
        if (letter(c)) {
            std::size_t k = j;
            while (k < n && (letter(text[k]) || digit(text[k]))) ++k;
            std::size_t after = k;
            while (after < n && text[after] == ' ') ++after;
            if (after >= n || text[after] != '(') out.push_back(text.substr(j, k - j));
            j = k;
            continue;
        }
        ++j;
    }
    return out;
}

// Text to program: a recursive-descent parser that emits the postfix program
// as it goes.  ResolverType is a callable taking (const std::string& name) and
// returning an ExpressionSymbol.
template <typename ResolverType>
class ExpressionCompiler {
public:
    typedef ExpressionInstruction I;

    // false, with the error filled, when the text is not a valid expression
    // of the dialect
    static bool compile(const std::string& text, ExpressionDialect dialect, const ResolverType& resolve, Expression& out,
                        ExpressionError& error) {
        ExpressionCompiler c(text, dialect, resolve);
        out = Expression();
        error = ExpressionError();
        c.out = &out;
        c.err = &error;
        c.skipSpaces();
        if (c.pos >= c.text.size()) return c.fail("the expression is empty", 0);
        if (!c.parseOr()) return false;
        c.skipSpaces();
        if (c.pos < c.text.size()) {
            if (c.text[c.pos] == ')') return c.fail("')' without a matching '('", c.pos + 1);
            return c.fail(std::string("unexpected '") + c.text[c.pos] + "' after a complete operand; an operator is missing",
                          c.pos + 1);
        }
        std::sort(out.species.begin(), out.species.end());
        out.species.erase(std::unique(out.species.begin(), out.species.end()), out.species.end());
        return true;
    }

private:
    ExpressionCompiler(const std::string& text, ExpressionDialect dialect, const ResolverType& resolve)
        : text(text), dialect(dialect), resolve(resolve), pos(0), depth(0), out(nullptr), err(nullptr) {}

    const std::string& text;
    ExpressionDialect dialect;
    const ResolverType& resolve;
    std::size_t pos;
    int depth;  // current stack depth of the program emitted so far
    Expression* out;
    ExpressionError* err;

    bool plain() const { return dialect == ExpressionDialect::Plain; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

    bool fail(const std::string& message, std::size_t position) {
        err->message = message;
        err->position = position;
        return false;
    }

    void skipSpaces() {
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }
    bool peek(const char* token) {
        skipSpaces();
        const std::size_t n = std::char_traits<char>::length(token);
        return text.compare(pos, n, token) == 0;
    }
    // the operator at the current position is exactly this one (so that < is
    // not taken for the start of <=)
    bool peekOperator(const char* token) {
        if (!peek(token)) return false;
        const std::size_t n = std::char_traits<char>::length(token);
        const char next = pos + n < text.size() ? text[pos + n] : '\0';
        if ((token[0] == '<' || token[0] == '>' || token[0] == '!' || token[0] == '=') && n == 1 && next == '=')
            return false;
        return true;
    }

    // -- emission with constant folding and direct right operands --

    bool push(ExpressionInstruction in, int delta) {
        out->program.push_back(in);
        depth += delta;
        if (depth > out->depth) out->depth = depth;
        if (out->depth > Expression::maxStack)
            return fail("the expression is nested too deeply (more than 32 pending operands)", pos + 1);
        return true;
    }
    bool emitConstant(double v) { return push(I{I::Constant, I::FromStack, 0, v}, 1); }
    bool emitSpecies(int index) {
        out->species.push_back(index);
        return push(I{I::Species, I::FromStack, index, 0.0}, 1);
    }
    bool lastIsConstant(std::size_t k) const {
        const std::vector<I>& p = out->program;
        if (p.size() < k) return false;
        for (std::size_t i = p.size() - k; i < p.size(); ++i)
            if (p[i].op != I::Constant) return false;
        return true;
    }
    // a power of two whose inverse is a normal number
    static bool powerOfTwo(double v) {
        if (!(std::fabs(v) > 0.0) || !std::isfinite(v)) return false;
        int e;
        const double m = std::frexp(v, &e);
        return std::fabs(m) == 0.5 && std::isnormal(1.0 / v);
    }
    bool foldError(const char* what, std::size_t position) {
        return fail(what, position);
    }

    // a function or unary operation of n stack operands
    bool emitCall(I::Code op, int n, std::size_t position) {
        std::vector<I>& p = out->program;
        if (lastIsConstant(static_cast<std::size_t>(n))) {
            Expression e;
            e.program.assign(p.end() - n, p.end());
            e.program.push_back(I{op, I::FromStack, (op == I::Min || op == I::Max) ? n : 0, 0.0});
            std::vector<double> none;
            const double v = e(none);
            p.resize(p.size() - n);
            depth -= n;
            if (plain() && !std::isfinite(v)) return foldError("the value is not finite", position);
            return emitConstant(v);
        }
        return push(I{op, I::FromStack, (op == I::Min || op == I::Max) ? n : 0, 0.0}, 1 - n);
    }

    bool emitBinary(I::Code op, std::size_t position) {
        std::vector<I>& p = out->program;
        if (lastIsConstant(2)) {
            const double l = p[p.size() - 2].value, r = p[p.size() - 1].value;
            p.resize(p.size() - 2);
            depth -= 2;
            double v;
            if (op == I::Remainder) {
                bool ok = true;
                v = expression_detail::truncatedRemainder(l, r, ok);
                if (!ok) {
                    if (std::trunc(r) == 0.0) return foldError("remainder by a number whose integer part is 0", position);
                    return foldError("remainder of numbers outside the range of 32-bit integers", position);
                }
            } else if (op == I::Divide && r == 0.0 && plain()) {
                return foldError("division by zero", position);
            } else {
                Expression e;
                e.program.push_back(I{I::Constant, I::FromStack, 0, l});
                e.program.push_back(I{op, I::FromConstant, 0, r});
                std::vector<double> none;
                v = e(none);
            }
            if (plain() && !std::isfinite(v)) return foldError("the value is not finite", position);
            return emitConstant(v);
        }
        if (!p.empty() && p.back().op == I::Constant) {
            const double r = p.back().value;
            p.pop_back();
            depth -= 1;
            // population times constant: one fused step (multiplication is
            // commutative in floating point, so the value is the same)
            if (op == I::Multiply && !p.empty() && p.back().op == I::Species) {
                p.back() = I{I::ScaledSpecies, I::FromStack, p.back().index, r};
                return true;
            }
            // population plus or minus a constant (x - c is x + (-c) exactly)
            if ((op == I::Add || op == I::Subtract) && !p.empty() && p.back().op == I::Species) {
                p.back() = I{I::OffsetSpecies, I::FromStack, p.back().index, op == I::Add ? r : -r};
                return true;
            }
            // dividing by a power of two is multiplying by its inverse, exactly
            if (op == I::Divide && powerOfTwo(r)) return push(I{I::MultiplyConstant, I::FromConstant, 0, 1.0 / r}, 0);
            const I::Code fused = op == I::Add        ? I::AddConstant
                                  : op == I::Subtract ? I::SubtractConstant
                                  : op == I::Multiply ? I::MultiplyConstant
                                  : op == I::Divide   ? I::DivideConstant
                                                      : op;
            return push(I{fused, I::FromConstant, 0, r}, 0);
        }
        if (!p.empty() && p.back().op == I::Species) {
            const int s = p.back().index;
            p.pop_back();
            depth -= 1;
            if (op == I::Multiply && !p.empty() && p.back().op == I::Constant) {
                p.back() = I{I::ScaledSpecies, I::FromStack, s, p.back().value};
                return true;
            }
            const I::Code fused = op == I::Add        ? I::AddSpecies
                                  : op == I::Subtract ? I::SubtractSpecies
                                  : op == I::Multiply ? I::MultiplySpecies
                                  : op == I::Divide   ? I::DivideSpecies
                                                      : op;
            return push(I{fused, I::FromSpecies, s, 0.0}, 0);
        }
        return push(I{op, I::FromStack, 0, 0.0}, -1);
    }

    // -- grammar --

    bool parseOr() {
        if (!parseAnd()) return false;
        while (!plain() && peek("||")) {
            const std::size_t at = pos + 1;
            pos += 2;
            if (!parseAnd() || !emitBinary(I::Or, at)) return false;
        }
        return true;
    }
    bool parseAnd() {
        if (!parseComparison()) return false;
        while (!plain() && peek("&&")) {
            const std::size_t at = pos + 1;
            pos += 2;
            if (!parseComparison() || !emitBinary(I::And, at)) return false;
        }
        return true;
    }
    bool parseComparison() {
        if (!parseSum()) return false;
        if (plain()) return true;
        static const struct {
            const char* token;
            I::Code op;
        } ops[] = {{"<=", I::LessEqual}, {">=", I::GreaterEqual}, {"==", I::Equal}, {"!=", I::NotEqual},
                   {"<", I::Less},       {">", I::Greater}};
        for (const auto& o : ops) {
            if (peekOperator(o.token)) {
                const std::size_t at = pos + 1;
                pos += std::char_traits<char>::length(o.token);
                if (!parseSum() || !emitBinary(o.op, at)) return false;
                skipSpaces();
                for (const auto& again : ops)
                    if (peekOperator(again.token))
                        return fail("comparisons cannot be chained; combine them with && or ||", pos + 1);
                return true;
            }
        }
        skipSpaces();
        // && and || after an operand without a comparison, as in (S > 1) && k, belong to the callers
        if (pos < text.size() && !peek("&&") && !peek("||") &&
            (text[pos] == '=' || text[pos] == '!' || text[pos] == '&' || text[pos] == '|'))
            return fail(std::string("unknown operator '") + text[pos] +
                            "' (comparisons are < <= > >= == !=, logic && || !)",
                        pos + 1);
        return true;
    }
    bool parseSum() {
        if (!parseProduct()) return false;
        for (;;) {
            skipSpaces();
            if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return true;
            const char op = text[pos];
            const std::size_t at = pos + 1;
            ++pos;
            if (!parseProduct() || !emitBinary(op == '+' ? I::Add : I::Subtract, at)) return false;
        }
    }
    bool parseProduct() {
        if (!parseUnary()) return false;
        for (;;) {
            skipSpaces();
            if (pos >= text.size()) return true;
            const char op = text[pos];
            if (op != '*' && op != '/' && !(op == '%' && plain())) return true;
            const std::size_t at = pos + 1;
            ++pos;
            if (!parseUnary()) return false;
            if (!emitBinary(op == '*' ? I::Multiply : op == '/' ? I::Divide : I::Remainder, at)) return false;
        }
    }
    bool parseUnary() {
        skipSpaces();
        if (pos < text.size()) {
            const char c = text[pos];
            if (c == '-' || c == '+' || (c == '!' && !plain() && !(pos + 1 < text.size() && text[pos + 1] == '='))) {
                if (plain()) return parsePlainSigned();
                const std::size_t at = pos + 1;
                ++pos;
                if (!parseUnary()) return false;
                if (c == '+') return true;
                return emitCall(c == '-' ? I::Negate : I::Not, 1, at);
            }
        }
        return parsePower();
    }
    // plain dialect: signs bind to the number or parameter that follows them
    bool parsePlainSigned() {
        bool negative = false;
        const std::size_t first = pos + 1;
        for (;;) {
            skipSpaces();
            if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
                if (text[pos] == '-') negative = !negative;
                ++pos;
            } else {
                break;
            }
        }
        skipSpaces();
        if (pos >= text.size()) return fail("a sign is not followed by a number", first);
        const char c = text[pos];
        if (c == '(') return fail("a sign before a parenthesis; write 0 - (...) or (-1)*(...) instead", first);
        if (!(isDigit(c) || c == '.' || isLetter(c))) return fail("a sign is not followed by a number", first);
        if (isLetter(c)) {
            std::size_t k = pos;
            while (k < text.size() && (isLetter(text[k]) || isDigit(text[k]))) ++k;
            std::size_t after = k;
            while (after < text.size() && text[after] == ' ') ++after;
            if (after < text.size() && text[after] == '(')
                return fail("a sign before a function; write 0 - f(...) instead", first);
        }
        if (!parsePrimary()) return false;
        if (negative && !emitCall(I::Negate, 1, first)) return false;
        return parsePowerTail();
    }
    bool parsePower() {
        if (!parsePrimary()) return false;
        return parsePowerTail();
    }
    bool parsePowerTail() {
        skipSpaces();
        if (pos < text.size() && text[pos] == '^') {
            const std::size_t at = pos + 1;
            ++pos;
            if (plain()) {
                // left-associative, binding tighter than * and /
                skipSpaces();
                if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
                    if (!parsePlainSignedOperand()) return false;
                } else if (!parsePrimary()) {
                    return false;
                }
                if (!emitBinary(I::Power, at)) return false;
                return parsePowerTail();
            }
            // right-associative; the exponent may carry a sign
            if (!parseUnary()) return false;
            return emitBinary(I::Power, at);
        }
        return true;
    }
    // a signed operand without a following power (plain dialect exponents)
    bool parsePlainSignedOperand() {
        bool negative = false;
        const std::size_t first = pos + 1;
        while (pos < text.size() && (text[pos] == '-' || text[pos] == '+' || text[pos] == ' ')) {
            if (text[pos] == '-') negative = !negative;
            ++pos;
        }
        if (pos >= text.size()) return fail("a sign is not followed by a number", first);
        const char c = text[pos];
        if (c == '(') return fail("a sign before a parenthesis; write 0 - (...) or (-1)*(...) instead", first);
        if (!(isDigit(c) || c == '.' || isLetter(c))) return fail("a sign is not followed by a number", first);
        if (!parsePrimary()) return false;
        return !negative || emitCall(I::Negate, 1, first);
    }

    bool parseNumber() {
        const std::size_t start = pos;
        std::string digits;
        int points = 0, count = 0;
        while (pos < text.size()) {
            const char c = text[pos];
            if (isDigit(c)) {
                digits += c;
                ++count;
            } else if (c == '.') {
                digits += c;
                ++points;
            } else if (c == ' ' && plain()) {
                // digits separated by spaces join into one number
                std::size_t k = pos;
                while (k < text.size() && text[k] == ' ') ++k;
                if (k < text.size() && (isDigit(text[k]) || text[k] == '.')) {
                    pos = k;
                    continue;
                }
                break;
            } else {
                break;
            }
            ++pos;
        }
        if (points > 1 || count == 0) return fail("the number '" + digits + "' is not well formed", start + 1);
        if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
            std::size_t k = pos + 1;
            std::string exponent = "e";
            if (k < text.size() && (text[k] == '+' || text[k] == '-')) exponent += text[k++];
            if (k < text.size() && isDigit(text[k])) {
                while (k < text.size() && isDigit(text[k])) exponent += text[k++];
                digits += exponent;
                pos = k;
            } else if (!(k < text.size() && (isLetter(text[k]) || isDigit(text[k])))) {
                return fail("the exponent of the number '" + text.substr(start, k - start) + "' has no digits",
                            start + 1);
            }
        }
        if (pos < text.size() && (isLetter(text[pos]) || text[pos] == '.'))
            return fail("a number is directly followed by '" + std::string(1, text[pos]) +
                            "'; an operator is missing",
                        pos + 1);
        return emitConstant(std::strtod(digits.c_str(), nullptr));
    }

    bool parsePrimary() {
        skipSpaces();
        if (pos >= text.size()) return fail("an operand is missing at the end", text.size());
        const char c = text[pos];
        if (isDigit(c) || c == '.') return parseNumber();
        if (c == '(') {
            const std::size_t open = pos + 1;
            ++pos;
            skipSpaces();
            if (pos < text.size() && text[pos] == ')') return fail("empty parentheses", open);
            if (!parseOr()) return false;
            skipSpaces();
            if (pos >= text.size() || text[pos] != ')') {
                if (pos >= text.size()) return fail("'(' is never closed", open);
                return fail(std::string("expected ')' but found '") + text[pos] + "'", pos + 1);
            }
            ++pos;
            return true;
        }
        if (isLetter(c)) return parseIdentifier();
        if (c == ')') return fail("an operand is missing before ')'", pos + 1);
        if (c == ',') return fail("an operand is missing before ','", pos + 1);
        if (std::string("+-*/^%<>=!&|").find(c) != std::string::npos)
            return fail(std::string("an operand is missing before '") + c + "'", pos + 1);
        return fail(std::string("character '") + c + "' is not part of the expression language", pos + 1);
    }

    bool parseIdentifier() {
        const std::size_t start = pos;
        while (pos < text.size() && (isLetter(text[pos]) || isDigit(text[pos]))) ++pos;
        const std::string name = text.substr(start, pos - start);
        if (pos < text.size() && text[pos] == '.')
            return fail("'" + name + ".' : a point cannot follow a name", pos + 1);
        std::size_t after = pos;
        while (after < text.size() && text[after] == ' ') ++after;
        const bool call = after < text.size() && text[after] == '(';
        const ExpressionSymbol symbol = resolve(name);
        if (call) {
            if (symbol.kind != ExpressionSymbol::Unknown && symbol.kind != ExpressionSymbol::Time) {
                return fail("'" + name + "' is a " +
                                (symbol.kind == ExpressionSymbol::Species ? "species" : "parameter") +
                                ", not a function; an operator is missing before '('",
                            after + 1);
            }
            pos = after;
            return parseCall(name, start);
        }
        switch (symbol.kind) {
            case ExpressionSymbol::Species:
                if (plain()) {
                    err->identifier = name;
                    err->identifierKind = ExpressionSymbol::Species;
                    return fail("'" + name + "' is a species", start + 1);
                }
                return emitSpecies(symbol.index);
            case ExpressionSymbol::Parameter: return emitConstant(symbol.value);
            case ExpressionSymbol::Time:
                if (!plain()) {
                    out->readsTime = true;
                    return push(I{I::Time, I::FromStack, 0, 0.0}, 1);
                }
                break;
            default: break;
        }
        err->identifier = name;
        err->identifierKind = ExpressionSymbol::Unknown;
        return fail("unknown identifier '" + name + "'", start + 1);
    }

    bool parseCall(const std::string& name, std::size_t start) {
        const ExpressionFunction* f = nullptr;
        for (const ExpressionFunction& g : expressionFunctions())
            if (name == g.name && (!plain() || name == "exp" || name == "min" || name == "max")) f = &g;
        if (f == nullptr) {
            std::string known;
            if (plain()) {
                known = "exp, min, max";
            } else {
                for (const ExpressionFunction& g : expressionFunctions()) known += (known.empty() ? "" : ", ") + std::string(g.name);
            }
            return fail("unknown function '" + name + "' (known: " + known + ")", start + 1);
        }
        int minArgs = f->minArguments, maxArgs = f->maxArguments;
        if (plain() && (f->op == I::Min || f->op == I::Max)) maxArgs = 2;
        ++pos;  // the '('
        int n = 0;
        skipSpaces();
        if (pos < text.size() && text[pos] == ')') {
            ++pos;
        } else {
            for (;;) {
                if (!parseOr()) return false;
                ++n;
                skipSpaces();
                if (pos < text.size() && text[pos] == ',') {
                    ++pos;
                    continue;
                }
                if (pos < text.size() && text[pos] == ')') {
                    ++pos;
                    break;
                }
                if (pos >= text.size()) return fail("the arguments of " + name + "() are never closed", start + 1);
                return fail(std::string("expected ',' or ')' but found '") + text[pos] + "'", pos + 1);
            }
        }
        if (n < minArgs || (maxArgs >= 0 && n > maxArgs)) {
            std::string want;
            if (maxArgs == minArgs) want = std::to_string(minArgs);
            else if (maxArgs < 0) want = "at least " + std::to_string(minArgs);
            else want = std::to_string(minArgs) + " to " + std::to_string(maxArgs);
            return fail(name + "() takes " + want + " argument" + (want == "1" ? "" : "s") + ", not " + std::to_string(n),
                        start + 1);
        }
        if (f->op == I::Power || f->op == I::MichaelisMenten) return emitBinary(f->op, start + 1);
        return emitCall(f->op, n, start + 1);
    }
};

template <typename ResolverType>
bool compileExpression(const std::string& text, ExpressionDialect dialect, const ResolverType& resolve, Expression& out,
                       ExpressionError& error) {
    return ExpressionCompiler<ResolverType>::compile(text, dialect, resolve, out, error);
}

}  // namespace vexmora

#endif
