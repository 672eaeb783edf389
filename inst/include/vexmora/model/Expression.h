// Compiled arithmetic expressions over species populations, parameters and
// time: the one language of every text a user writes in a model (mass-action
// rates, parameter values, initial populations, propensities of any rate law,
// event triggers and assignments, observables).
//
// The language is R's, for the part of it that computes one number: R's
// precedence and associativity (from the tightest: ^ right to left, unary - +,
// %% %/%, * /, binary + -, the comparisons < <= > >= == != (which do not
// chain), !, & &&, | ||), parentheses, numbers in decimal, scientific and
// hexadecimal notation (an L suffix is allowed), names of letters, digits, .
// and _, the time t, the constants pi TRUE FALSE Inf NaN NA, and the functions
// of expressionFunctions() under R's names, each giving R's value, NaN and Inf
// included.  R's NA is NaN here: a comparison or a logical operation with a NaN
// operand is NaN, except where R knows the answer (NaN & 0 is 0, NaN | 1 is 1);
// min and max with a NaN argument are NaN.  Logical values are 1 and 0.
//
// A text is compiled once into a flat postfix program over a small fixed stack.
// Parameters enter as constants at full double precision, constant
// subexpressions are folded, a binary operation whose right operand is a
// constant or a species reads it directly instead of from the stack, a power
// with a whole constant exponent is computed by multiplication, and hill() and
// mm() with constant K and n take one step after their argument.  Evaluation
// allocates nothing, parses nothing and calls nothing outside this file and
// the standard library; a compiled expression reports which species it reads
// (for dependency graphs) and whether it reads the time, and gives its partial
// derivative with respect to any species by forward-mode dual numbers over the
// same program.
//
// A text whose value must be a constant (a parameter, a rate, a population) is
// compiled with ExpressionOptions::constant: a species in it is an error, and
// when its value is not finite the error names the first step that made it so
// ("division by zero", "the value is not finite") with its position.
//
// The compiler bounds the nesting of the text (parentheses, calls, signs,
// chains of powers) so that no text can exhaust the C stack.
//
// The header uses only the standard library.
#ifndef VEXMORA_MODEL_EXPRESSION_H
#define VEXMORA_MODEL_EXPRESSION_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vexmora {

// There is one language; the dialect argument of compileExpression() remains
// for callers written when there were two.
enum class ExpressionDialect { Standard };

// One step of a compiled program.  Unary steps replace the top of the stack;
// binary steps take their right operand from the stack, a constant (Value) or
// a population (Index), as Right says; n-ary steps take Index operands.
struct ExpressionInstruction {
    enum Code : std::uint8_t {
        Constant,  // push Value
        Species,   // push population Index
        Time,      // push the time
        Negate,    // -x
        Not,       // !x: 1 for 0, 0 for any other number, NaN for NaN
        Add, Subtract, Multiply, Divide,
        Remainder,  // x %% y, R's remainder of the floored division (sign of y)
        Power,      // x ^ y as R computes it
        Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual,  // 1 or 0; NaN when an operand is NaN
        And,  // x & y (and &&): 0 when either is 0, else NaN when either is NaN, else 1
        Or,   // x | y (and ||): 1 when either is a non-zero number, else NaN when either is NaN, else 0
        Exp, Log, Log10, Sqrt, Abs, Floor, Ceiling,
        Min, Max,  // Index holds the number of arguments (1 or more); NaN when any is NaN
        Hill,      // hill(x, K, n) = x^n / (K^n + x^n)
        MichaelisMenten,  // mm(x, K) = x / (K + x)
        // fused forms of the commonest steps, so that a short rate law takes
        // few dispatches: Value times population Index, and the four
        // arithmetic operations with a constant (Value) or a population
        // (Index) as right operand
        ScaledSpecies,
        OffsetSpecies,  // population Index plus Value
        AddConstant, SubtractConstant, MultiplyConstant, DivideConstant,
        AddSpecies, SubtractSpecies, MultiplySpecies, DivideSpecies,
        IntegerDivide,  // x %/% y, R's floored division
        LogBase,        // log(x, base)
        Log2,           // log2(x)
        Log1p,          // log1p(x) = log(1 + x), accurate for small x
        Expm1,          // expm1(x) = exp(x) - 1, accurate for small x
        Sign,           // sign(x): -1, 0 or 1 (NaN for NaN)
        Round,          // round(x): to the nearest whole number, halves to even
        Trunc,          // trunc(x): towards zero
        Sin, Cos, Tan, Asin, Acos, Atan,  // in radians
        Atan2,          // atan2(y, x)
        Sinh, Cosh, Tanh,
        Gamma,          // gamma(x), NaN at 0 and the negative whole numbers
        LogGamma,       // lgamma(x) = log(abs(gamma(x)))
        Beta,           // beta(a, b) = gamma(a) gamma(b) / gamma(a + b)
        Choose,         // choose(n, k), binomial coefficient (k rounded to a whole number)
        Factorial,      // factorial(x) = gamma(x + 1)
        IfElse,         // ifelse(test, yes, no): yes when test is not 0, NaN when test is NaN
        PowerInteger,   // x ^ Index for a whole constant exponent Index, by multiplication
        Saturation,     // x / (Value + x): mm(x, K) for a constant K, and hill(x, K, n) after x^n with Value = K^n
        // random draws, one number per evaluation, from the drawer the
        // evaluation is given; Index holds the number of stack operands
        // (defaults of R's omitted arguments are pushed as constants)
        DrawNormal,     // rnorm(mean, sd)
        DrawUniform,    // runif(min, max)
        DrawExponential,  // rexp(rate)
        DrawGamma,      // rgamma(shape, rate)
        DrawBeta,       // rbeta(a, b)
        DrawPoisson,    // rpois(lambda)
        DrawBinomial    // rbinom(size, prob)
    };
    static bool isDraw(Code c) { return c >= DrawNormal && c <= DrawBinomial; }
    // where the right operand of a binary operation comes from
    enum Operand : std::uint8_t { FromStack, FromConstant, FromSpecies };

    Code op;
    Operand right;
    std::int32_t index;
    double value;
};

// The functions of the language: name, code, least and most arguments.  A
// name may have several entries of different numbers of arguments (log).
struct ExpressionFunction {
    const char* name;
    ExpressionInstruction::Code op;
    int minArguments;
    int maxArguments;  // -1: any number from minArguments on
};

inline const std::vector<ExpressionFunction>& expressionFunctions() {
    typedef ExpressionInstruction I;
    static const std::vector<ExpressionFunction> table = {
        {"exp", I::Exp, 1, 1},          {"log", I::Log, 1, 1},        {"log", I::LogBase, 2, 2},
        {"log2", I::Log2, 1, 1},        {"log10", I::Log10, 1, 1},    {"log1p", I::Log1p, 1, 1},
        {"expm1", I::Expm1, 1, 1},      {"sqrt", I::Sqrt, 1, 1},      {"abs", I::Abs, 1, 1},
        {"sign", I::Sign, 1, 1},        {"floor", I::Floor, 1, 1},    {"ceiling", I::Ceiling, 1, 1},
        {"round", I::Round, 1, 1},      {"trunc", I::Trunc, 1, 1},    {"sin", I::Sin, 1, 1},
        {"cos", I::Cos, 1, 1},          {"tan", I::Tan, 1, 1},        {"asin", I::Asin, 1, 1},
        {"acos", I::Acos, 1, 1},        {"atan", I::Atan, 1, 1},      {"atan2", I::Atan2, 2, 2},
        {"sinh", I::Sinh, 1, 1},        {"cosh", I::Cosh, 1, 1},      {"tanh", I::Tanh, 1, 1},
        {"gamma", I::Gamma, 1, 1},      {"lgamma", I::LogGamma, 1, 1}, {"beta", I::Beta, 2, 2},
        {"choose", I::Choose, 2, 2},    {"factorial", I::Factorial, 1, 1}, {"min", I::Min, 1, -1},
        {"max", I::Max, 1, -1},         {"ifelse", I::IfElse, 3, 3},  {"pow", I::Power, 2, 2},
        {"hill", I::Hill, 3, 3},        {"mm", I::MichaelisMenten, 2, 2},
        // draws: R's functions without their first argument n; omitted
        // trailing arguments take R's defaults (expressionDrawDefault)
        {"rnorm", I::DrawNormal, 0, 2}, {"runif", I::DrawUniform, 0, 2}, {"rexp", I::DrawExponential, 0, 1},
        {"rgamma", I::DrawGamma, 1, 2}, {"rbeta", I::DrawBeta, 2, 2},   {"rpois", I::DrawPoisson, 1, 1},
        {"rbinom", I::DrawBinomial, 2, 2}};
    return table;
}

// R's default of argument k (0-based) of a draw: rnorm(mean = 0, sd = 1),
// runif(min = 0, max = 1), rexp(rate = 1), rgamma(shape, rate = 1).
inline double expressionDrawDefault(ExpressionInstruction::Code op, int k) {
    typedef ExpressionInstruction I;
    if (op == I::DrawNormal) return k == 0 ? 0.0 : 1.0;
    if (op == I::DrawUniform) return k == 0 ? 0.0 : 1.0;
    return 1.0;
}

// The evaluation of a text without draws, or where no drawer is given: a
// draw is NaN.  A drawer is any type with draw(code, a, b) -> double, a and b
// the operands (b unused for one-operand draws).
struct NoExpressionDraws {
    double draw(ExpressionInstruction::Code, double, double) { return std::numeric_limits<double>::quiet_NaN(); }
};

// Named constants of the language (a parameter or species of the same name
// takes precedence, as a variable does in R).
inline bool expressionConstant(const std::string& name, double& value) {
    static const struct {
        const char* name;
        double value;
    } table[] = {{"pi", 3.141592653589793238}, {"TRUE", 1.0}, {"FALSE", 0.0},
                 {"Inf", std::numeric_limits<double>::infinity()},
                 {"NaN", std::numeric_limits<double>::quiet_NaN()},
                 {"NA", std::numeric_limits<double>::quiet_NaN()}};
    for (const auto& c : table) {
        if (name == c.name) {
            value = c.value;
            return true;
        }
    }
    return false;
}

// A number with its derivative in one direction.
struct ExpressionDual {
    double v;
    double d;
};

// R's arithmetic on doubles, function by function.
namespace expression_math {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// x %% y: the remainder of the floored division, with y's sign
inline double remainder(double x, double y) {
    if (y == 0.0) return nan;
    if (std::fabs(y) * DBL_EPSILON > 1 && std::isfinite(x) && std::fabs(x) <= std::fabs(y)) {
        return std::fabs(x) == std::fabs(y) ? 0.0 : ((x < 0 && y > 0) || (y < 0 && x > 0)) ? x + y : x;
    }
    const double q = x / y;
    const long double t = static_cast<long double>(x) - std::floor(q) * static_cast<long double>(y);
    return static_cast<double>(t - std::floor(t / y) * y);
}

// x %/% y: the floored quotient
inline double integerDivide(double x, double y) {
    const double q = x / y;
    if (y == 0.0 || std::fabs(q) * DBL_EPSILON > 1 || !std::isfinite(q)) return q;
    if (std::fabs(q) < 1) return q < 0 ? -1.0 : ((x < 0 && y > 0) || (x > 0 && y < 0) ? -1.0 : 0.0);
    const long double t = static_cast<long double>(x) - std::floor(q) * static_cast<long double>(y);
    return static_cast<double>(std::floor(q) + std::floor(t / y));
}

// x ^ y
inline double power(double x, double y) {
    if (y == 2.0) return x * x;
    if (x == 1.0 || y == 0.0) return 1.0;
    if (x == 0.0) return y > 0.0 ? 0.0 : y < 0.0 ? inf : y;
    if (std::isfinite(x) && std::isfinite(y)) return std::pow(x, y);
    if (std::isnan(x) || std::isnan(y)) return x + y;
    if (!std::isfinite(x)) {
        if (x > 0) return y < 0.0 ? 0.0 : inf;
        if (std::isfinite(y) && y == std::floor(y)) return y < 0.0 ? 0.0 : (remainder(y, 2.0) != 0 ? x : -x);
    }
    if (!std::isfinite(y) && x >= 0) {
        if (y > 0) return x >= 1 ? inf : 0.0;
        return x < 1 ? inf : 0.0;
    }
    return nan;
}

// x ^ n for a whole n, by squaring
inline double powerInteger(double x, int n) {
    unsigned int m = n < 0 ? 0u - static_cast<unsigned int>(n) : static_cast<unsigned int>(n);
    double result = 1.0, base = x;
    while (m != 0) {
        if (m & 1u) result *= base;
        m >>= 1;
        if (m != 0) base *= base;
    }
    if (n >= 0) return result;
    return result == 0.0 ? inf : 1.0 / result;
}

inline double sign(double x) { return std::isnan(x) ? x : x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }

inline double logBase(double x, double base) {
    if (base == 10.0) return x > 0 ? std::log10(x) : x < 0 ? nan : -inf;
    if (base == 2.0) return x > 0 ? std::log2(x) : x < 0 ? nan : -inf;
    return std::log(x) / std::log(base);
}

inline double gamma(double x) {
    if (std::isnan(x)) return x;
    if (x == 0.0 || (x < 0.0 && x == std::round(x))) return nan;
    if (x == std::floor(x) && x <= 50.0) {
        double value = 1.0;
        for (int i = 2; i < static_cast<int>(x); ++i) value *= i;
        return value;
    }
    if (x < -170.5674972726612) return 0.0;
    return std::tgamma(x);
}

inline double logGamma(double x) {
    if (std::isnan(x)) return x;
    if (x <= 0.0 && x == std::trunc(x)) return inf;
#if defined(__GLIBC__)
    int sign;
    return ::lgamma_r(x, &sign);
#else
    return std::lgamma(x);
#endif
}

// log(gamma(x)) - ((x - 1/2) log(x) - x + log(2 pi)/2) for x >= 10, by its
// asymptotic series
inline double logGammaCorrection(double x) {
    const double r = 1.0 / (x * x);
    return (1.0 / 12 - r * (1.0 / 360 - r * (1.0 / 1260 - r * (1.0 / 1680 - r * (1.0 / 1188 - r * (691.0 / 360360 -
                                                                                                        r / 156.0)))))) /
           x;
}

inline double logBeta(double a, double b) {
    const double p = std::min(a, b), q = std::max(a, b);
    if (p >= 10.0) {
        const double corr = logGammaCorrection(p) + logGammaCorrection(q) - logGammaCorrection(p + q);
        return std::log(q) * -0.5 + 0.918938533204672741780329736406 + corr + (p - 0.5) * std::log(p / (p + q)) +
               q * std::log1p(-p / (p + q));
    }
    if (q >= 10.0) {
        const double corr = logGammaCorrection(q) - logGammaCorrection(p + q);
        return logGamma(p) + corr + p - p * std::log(p + q) + (q - 0.5) * std::log1p(-p / (p + q));
    }
    return std::log(gamma(p) * (gamma(q) / gamma(p + q)));
}

inline double beta(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return a + b;
    if (a < 0 || b < 0) return nan;
    if (a == 0 || b == 0) return inf;
    if (!std::isfinite(a) || !std::isfinite(b)) return 0.0;
    if (a + b < 171.61447887182298) return (1 / gamma(a + b)) * (gamma(a) * gamma(b));
    return std::exp(logBeta(a, b));
}

inline bool isWhole(double x) { return std::fabs(x - std::nearbyint(x)) <= 1e-7 * std::max(1.0, std::fabs(x)); }

inline double choose(double n, double k) {
    if (std::isnan(n) || std::isnan(k)) return n + k;
    k = std::nearbyint(k);
    if (k < 30) {
        if (n - k < k && n >= 0 && isWhole(n)) k = std::nearbyint(n - k);
        if (k < 0) return 0.0;
        if (k == 0) return 1.0;
        double r = n;
        for (int j = 2; j <= static_cast<int>(k); ++j) r *= (n - j + 1) / j;
        return isWhole(n) ? std::nearbyint(r) : r;
    }
    if (n < 0) {
        const double r = choose(-n + k - 1, k);
        return std::fmod(k, 2.0) != 0 ? -r : r;
    }
    if (isWhole(n)) {
        n = std::nearbyint(n);
        if (n < k) return 0.0;
        if (n - k < 30) return choose(n, n - k);
        return std::nearbyint(std::exp(-std::log(n + 1.0) - logBeta(n - k + 1.0, k + 1.0)));
    }
    if (n < k - 1) {
        // the sign of gamma(n - k + 1), which is negative for some n < k - 1
        const double g = n - k + 1;
        const double s = std::fmod(std::floor(g), 2.0) == 0 ? 1.0 : -1.0;
        return s * std::exp(logGamma(n + 1.0) - logGamma(k + 1.0) - logGamma(g));
    }
    return std::exp(-std::log(n + 1.0) - logBeta(n - k + 1.0, k + 1.0));
}

// d/dx log(gamma(x)), for the derivatives of gamma, beta and choose
inline double digamma(double x) {
    if (std::isnan(x)) return x;
    if (x <= 0.0 && x == std::floor(x)) return nan;
    double result = 0.0;
    if (x < 0.0) {
        // reflection: psi(x) = psi(1 - x) - pi / tan(pi x)
        result = -3.141592653589793238 / std::tan(3.141592653589793238 * x);
        x = 1.0 - x;
    }
    while (x < 6.0) {
        result -= 1.0 / x;
        x += 1.0;
    }
    const double r = 1.0 / (x * x);
    return result + std::log(x) - 0.5 / x -
           r * (1.0 / 12 - r * (1.0 / 120 - r * (1.0 / 252 - r * (1.0 / 240 - r * (1.0 / 132)))));
}

inline double truth(bool b) { return b ? 1.0 : 0.0; }

inline double logicalNot(double x) { return std::isnan(x) ? x : truth(x == 0.0); }
inline double logicalAnd(double x, double y) {
    if (x == 0.0 || y == 0.0) return 0.0;
    return std::isnan(x) ? x : std::isnan(y) ? y : 1.0;
}
inline double logicalOr(double x, double y) {
    if ((x != 0.0 && !std::isnan(x)) || (y != 0.0 && !std::isnan(y))) return 1.0;
    return std::isnan(x) ? x : std::isnan(y) ? y : 0.0;
}

inline double hill(double x, double K, double n) {
    const double xn = power(x, n);
    return xn / (power(K, n) + xn);
}

}  // namespace expression_math

namespace expression_detail {

using expression_math::truth;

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
    static T power(T a, T b) { return expression_math::power(a, b); }
    static T powerInteger(T a, int n) { return expression_math::powerInteger(a, n); }
    static T remainder(T a, T b) { return expression_math::remainder(a, b); }
    static T exp(T a) { return std::exp(a); }
    static T log(T a) { return std::log(a); }
    static T log10(T a) { return std::log10(a); }
    static T log2(T a) { return std::log2(a); }
    static T log1p(T a) { return std::log1p(a); }
    static T expm1(T a) { return std::expm1(a); }
    static T logBase(T a, T b) { return expression_math::logBase(a, b); }
    static T sqrt(T a) { return std::sqrt(a); }
    static T abs(T a) { return std::fabs(a); }
    static T sin(T a) { return std::sin(a); }
    static T cos(T a) { return std::cos(a); }
    static T tan(T a) { return std::tan(a); }
    static T asin(T a) { return std::asin(a); }
    static T acos(T a) { return std::acos(a); }
    static T atan(T a) { return std::atan(a); }
    static T atan2(T y, T x) { return std::atan2(y, x); }
    static T sinh(T a) { return std::sinh(a); }
    static T cosh(T a) { return std::cosh(a); }
    static T tanh(T a) { return std::tanh(a); }
    static T gamma(T a) { return expression_math::gamma(a); }
    static T logGamma(T a) { return expression_math::logGamma(a); }
    static T factorial(T a) { return expression_math::gamma(a + 1.0); }
    static T beta(T a, T b) { return expression_math::beta(a, b); }
    static T choose(T n, T k) { return expression_math::choose(n, k); }
    static T hill(T x, T K, T n) { return expression_math::hill(x, K, n); }
    static T mm(T x, T K) { return x / (K + x); }
    static T saturation(T x, double K) { return x / (K + x); }
};

// Forward-mode dual numbers: value and derivative in one direction.  Steps
// that are constant between their jumps (floor, round, sign, %/%, the
// comparisons and logic) have derivative 0.
struct DualOps {
    typedef ExpressionDual T;
    static T constant(double c) { return T{c, 0.0}; }
    static T variable(double v, bool seeded) { return T{v, seeded ? 1.0 : 0.0}; }
    static double value(T a) { return a.v; }
    // f(a) with f'(a) = slope
    static T chain(T a, double f, double slope) { return T{f, a.d == 0.0 ? 0.0 : slope * a.d}; }
    static T negate(T a) { return T{-a.v, -a.d}; }
    static T add(T a, T b) { return T{a.v + b.v, a.d + b.d}; }
    static T subtract(T a, T b) { return T{a.v - b.v, a.d - b.d}; }
    static T multiply(T a, T b) { return T{a.v * b.v, a.d * b.v + a.v * b.d}; }
    static T divide(T a, T b) { return T{a.v / b.v, (a.d * b.v - a.v * b.d) / (b.v * b.v)}; }
    static T power(T a, T b) {
        const double p = expression_math::power(a.v, b.v);
        double d = 0.0;
        if (a.d != 0.0) d += (b.v == 0.0 ? 0.0 : b.v * expression_math::power(a.v, b.v - 1.0)) * a.d;
        if (b.d != 0.0 && a.v > 0.0) d += p * std::log(a.v) * b.d;
        return T{p, d};
    }
    static T powerInteger(T a, int n) {
        return chain(a, expression_math::powerInteger(a.v, n),
                     n == 0 ? 0.0 : n * expression_math::powerInteger(a.v, n - 1));
    }
    static T remainder(T a, T b) {
        const double r = expression_math::remainder(a.v, b.v);
        return T{r, b.d == 0.0 ? a.d : a.d - expression_math::integerDivide(a.v, b.v) * b.d};
    }
    static T exp(T a) {
        const double e = std::exp(a.v);
        return chain(a, e, e);
    }
    static T log(T a) { return chain(a, std::log(a.v), 1.0 / a.v); }
    static T log10(T a) { return chain(a, std::log10(a.v), 1.0 / (a.v * 2.302585092994045684)); }
    static T log2(T a) { return chain(a, std::log2(a.v), 1.0 / (a.v * 0.693147180559945309)); }
    static T log1p(T a) { return chain(a, std::log1p(a.v), 1.0 / (1.0 + a.v)); }
    static T expm1(T a) { return chain(a, std::expm1(a.v), std::exp(a.v)); }
    static T logBase(T a, T b) {
        const T r = divide(log(a), log(b));
        return T{expression_math::logBase(a.v, b.v), r.d};
    }
    static T sqrt(T a) {
        const double s = std::sqrt(a.v);
        return chain(a, s, 1.0 / (2.0 * s));
    }
    static T abs(T a) { return a.v < 0.0 ? negate(a) : a; }
    static T sin(T a) { return chain(a, std::sin(a.v), std::cos(a.v)); }
    static T cos(T a) { return chain(a, std::cos(a.v), -std::sin(a.v)); }
    static T tan(T a) {
        const double t = std::tan(a.v);
        return chain(a, t, 1.0 + t * t);
    }
    static T asin(T a) { return chain(a, std::asin(a.v), 1.0 / std::sqrt(1.0 - a.v * a.v)); }
    static T acos(T a) { return chain(a, std::acos(a.v), -1.0 / std::sqrt(1.0 - a.v * a.v)); }
    static T atan(T a) { return chain(a, std::atan(a.v), 1.0 / (1.0 + a.v * a.v)); }
    static T atan2(T y, T x) {
        const double r2 = x.v * x.v + y.v * y.v;
        return T{std::atan2(y.v, x.v), (x.v * y.d - y.v * x.d) / r2};
    }
    static T sinh(T a) { return chain(a, std::sinh(a.v), std::cosh(a.v)); }
    static T cosh(T a) { return chain(a, std::cosh(a.v), std::sinh(a.v)); }
    static T tanh(T a) {
        const double t = std::tanh(a.v);
        return chain(a, t, 1.0 - t * t);
    }
    static T gamma(T a) {
        const double g = expression_math::gamma(a.v);
        return chain(a, g, g * expression_math::digamma(a.v));
    }
    static T logGamma(T a) { return chain(a, expression_math::logGamma(a.v), expression_math::digamma(a.v)); }
    static T factorial(T a) {
        const double g = expression_math::gamma(a.v + 1.0);
        return chain(a, g, g * expression_math::digamma(a.v + 1.0));
    }
    static T beta(T a, T b) {
        using expression_math::digamma;
        const double v = expression_math::beta(a.v, b.v);
        double d = 0.0;
        const double both = a.d != 0.0 || b.d != 0.0 ? digamma(a.v + b.v) : 0.0;
        if (a.d != 0.0) d += v * (digamma(a.v) - both) * a.d;
        if (b.d != 0.0) d += v * (digamma(b.v) - both) * b.d;
        return T{v, d};
    }
    static T choose(T n, T k) {
        // as gamma(n + 1) / (gamma(k + 1) gamma(n - k + 1)), with k whole
        const double v = expression_math::choose(n.v, k.v);
        if (n.d == 0.0) return T{v, 0.0};
        double s = 0.0;
        const double kk = std::nearbyint(k.v);
        if (kk >= 0 && kk < 1000) {
            for (int i = 0; i < static_cast<int>(kk); ++i) s += 1.0 / (n.v - i);
        } else {
            s = expression_math::digamma(n.v + 1.0) - expression_math::digamma(n.v - kk + 1.0);
        }
        return T{v, v * s * n.d};
    }
    static T hill(T x, T K, T n) {
        const T xn = power(x, n);
        return divide(xn, add(power(K, n), xn));
    }
    static T mm(T x, T K) { return divide(x, add(K, x)); }
    static T saturation(T x, double K) { return divide(x, T{K + x.v, x.d}); }
};

}  // namespace expression_detail

// A compiled expression.
class Expression {
public:
    typedef ExpressionInstruction I;
    static constexpr int maxStack = 64;

    Expression() : depth(0), readsTime(false) {}

    // value for the populations p (any type with operator[] giving a number)
    // at time t
    template <typename PopulationsType>
    double operator()(const PopulationsType& p, double t = 0.0) const {
        NoExpressionDraws none;
        return run<expression_detail::RealOps>(p, t, -1, none);
    }

    // the same with its draws taken from `drawer` (see NoExpressionDraws)
    template <typename PopulationsType, typename DrawerType>
    double operator()(const PopulationsType& p, double t, DrawerType& drawer) const {
        return run<expression_detail::RealOps>(p, t, -1, drawer);
    }

    // value and partial derivative with respect to the population of species s
    template <typename PopulationsType>
    ExpressionDual derivative(const PopulationsType& p, int s, double t = 0.0) const {
        NoExpressionDraws none;
        return run<expression_detail::DualOps>(p, t, s, none);
    }

    double constantValue() const { return program.empty() ? 0.0 : program[0].value; }

    // the program, for inspection
    std::vector<ExpressionInstruction> program;
    // species the expression reads: indices ascending, without duplicates
    std::vector<int> species;
    int depth;  // stack entries the evaluation needs
    bool readsTime;
    bool draws = false;  // the program draws random numbers

private:
    template <typename OpsType, typename PopulationsType>
    static typename OpsType::T load(const PopulationsType& p, int index, int seed) {
        return OpsType::variable(static_cast<double>(p[index]), index == seed);
    }

    template <typename OpsType, typename PopulationsType, typename DrawerType>
    typename OpsType::T run(const PopulationsType& p, double t, int seed, DrawerType& drawer) const {
        typedef typename OpsType::T T;
        using namespace expression_math;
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
                case I::SubtractConstant: stack[top] = OpsType::subtract(stack[top], OpsType::constant(in.value)); continue;
                case I::MultiplyConstant: stack[top] = OpsType::multiply(stack[top], OpsType::constant(in.value)); continue;
                case I::DivideConstant: stack[top] = OpsType::divide(stack[top], OpsType::constant(in.value)); continue;
                case I::AddSpecies: stack[top] = OpsType::add(stack[top], load<OpsType>(p, in.index, seed)); continue;
                case I::SubtractSpecies: stack[top] = OpsType::subtract(stack[top], load<OpsType>(p, in.index, seed)); continue;
                case I::MultiplySpecies: stack[top] = OpsType::multiply(stack[top], load<OpsType>(p, in.index, seed)); continue;
                case I::DivideSpecies: stack[top] = OpsType::divide(stack[top], load<OpsType>(p, in.index, seed)); continue;
                case I::PowerInteger: stack[top] = OpsType::powerInteger(stack[top], in.index); continue;
                case I::Saturation: stack[top] = OpsType::saturation(stack[top], in.value); continue;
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
                case I::Not: stack[top] = OpsType::constant(logicalNot(OpsType::value(stack[top]))); continue;
                case I::Exp: stack[top] = OpsType::exp(stack[top]); continue;
                case I::Log: stack[top] = OpsType::log(stack[top]); continue;
                case I::Log10: stack[top] = OpsType::log10(stack[top]); continue;
                case I::Log2: stack[top] = OpsType::log2(stack[top]); continue;
                case I::Log1p: stack[top] = OpsType::log1p(stack[top]); continue;
                case I::Expm1: stack[top] = OpsType::expm1(stack[top]); continue;
                case I::Sqrt: stack[top] = OpsType::sqrt(stack[top]); continue;
                case I::Abs: stack[top] = OpsType::abs(stack[top]); continue;
                case I::Sign: stack[top] = OpsType::constant(sign(OpsType::value(stack[top]))); continue;
                case I::Floor: stack[top] = OpsType::constant(std::floor(OpsType::value(stack[top]))); continue;
                case I::Ceiling: stack[top] = OpsType::constant(std::ceil(OpsType::value(stack[top]))); continue;
                case I::Round: stack[top] = OpsType::constant(std::nearbyint(OpsType::value(stack[top]))); continue;
                case I::Trunc: stack[top] = OpsType::constant(std::trunc(OpsType::value(stack[top]))); continue;
                case I::Sin: stack[top] = OpsType::sin(stack[top]); continue;
                case I::Cos: stack[top] = OpsType::cos(stack[top]); continue;
                case I::Tan: stack[top] = OpsType::tan(stack[top]); continue;
                case I::Asin: stack[top] = OpsType::asin(stack[top]); continue;
                case I::Acos: stack[top] = OpsType::acos(stack[top]); continue;
                case I::Atan: stack[top] = OpsType::atan(stack[top]); continue;
                case I::Sinh: stack[top] = OpsType::sinh(stack[top]); continue;
                case I::Cosh: stack[top] = OpsType::cosh(stack[top]); continue;
                case I::Tanh: stack[top] = OpsType::tanh(stack[top]); continue;
                case I::Gamma: stack[top] = OpsType::gamma(stack[top]); continue;
                case I::LogGamma: stack[top] = OpsType::logGamma(stack[top]); continue;
                case I::Factorial: stack[top] = OpsType::factorial(stack[top]); continue;
                case I::Min:
                case I::Max: {
                    const int n = in.index;
                    top -= n - 1;
                    T best = stack[top];
                    bool missing = std::isnan(OpsType::value(best));
                    for (int k = 1; k < n; ++k) {
                        const T& c = stack[top + k];
                        missing = missing || std::isnan(OpsType::value(c));
                        const bool better = in.op == I::Min ? OpsType::value(c) < OpsType::value(best)
                                                            : OpsType::value(c) > OpsType::value(best);
                        if (better) best = c;
                    }
                    stack[top] = missing ? OpsType::constant(nan) : best;
                    continue;
                }
                case I::Hill:
                    top -= 2;
                    stack[top] = OpsType::hill(stack[top], stack[top + 1], stack[top + 2]);
                    continue;
                case I::DrawNormal:
                case I::DrawUniform:
                case I::DrawExponential:
                case I::DrawGamma:
                case I::DrawBeta:
                case I::DrawPoisson:
                case I::DrawBinomial: {
                    // a draw does not depend on the species: derivative 0
                    const int n = in.index;
                    top -= n - 1;
                    const double a = OpsType::value(stack[top]);
                    const double b = n > 1 ? OpsType::value(stack[top + 1]) : 0.0;
                    stack[top] = OpsType::constant(drawer.draw(in.op, a, b));
                    continue;
                }
                case I::IfElse: {
                    top -= 2;
                    const double test = OpsType::value(stack[top]);
                    stack[top] = std::isnan(test) ? OpsType::constant(test) : test != 0.0 ? stack[top + 1] : stack[top + 2];
                    continue;
                }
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
            const double l = OpsType::value(left), r = OpsType::value(right);
            // a comparison with NaN is NaN
            auto compare = [l, r](bool result) { return OpsType::constant(std::isnan(l) || std::isnan(r) ? nan : truth(result)); };
            switch (in.op) {
                case I::Add: left = OpsType::add(left, right); break;
                case I::Subtract: left = OpsType::subtract(left, right); break;
                case I::Multiply: left = OpsType::multiply(left, right); break;
                case I::Divide: left = OpsType::divide(left, right); break;
                case I::Power: left = OpsType::power(left, right); break;
                case I::MichaelisMenten: left = OpsType::mm(left, right); break;
                case I::Remainder: left = OpsType::remainder(left, right); break;
                case I::IntegerDivide: left = OpsType::constant(integerDivide(l, r)); break;
                case I::LogBase: left = OpsType::logBase(left, right); break;
                case I::Atan2: left = OpsType::atan2(left, right); break;
                case I::Beta: left = OpsType::beta(left, right); break;
                case I::Choose: left = OpsType::choose(left, right); break;
                case I::Less: left = compare(l < r); break;
                case I::LessEqual: left = compare(l <= r); break;
                case I::Greater: left = compare(l > r); break;
                case I::GreaterEqual: left = compare(l >= r); break;
                case I::Equal: left = compare(l == r); break;
                case I::NotEqual: left = compare(l != r); break;
                case I::And: left = OpsType::constant(logicalAnd(l, r)); break;
                case I::Or: left = OpsType::constant(logicalOr(l, r)); break;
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
// resolver does not know, or a species where only a constant may stand,
// identifier holds it and identifierKind says which.
struct ExpressionError {
    std::string message;
    std::size_t position = 0;
    std::string identifier;
    ExpressionSymbol::Kind identifierKind = ExpressionSymbol::Unknown;
    bool failed() const { return !message.empty(); }
};

struct ExpressionOptions {
    // the text must be a constant: no species, and a value that is not
    // finite is an error naming the step that made it so (a text that
    // draws is not a constant: its value is NaN until it is drawn)
    bool constant = false;
    // the text may draw random numbers (rnorm() and the others); elsewhere
    // a draw is an error naming the function
    bool draws = false;
};

namespace expression_detail {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
// letters of names: ASCII letters, _, and the bytes of multi-byte UTF-8 characters
inline bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
inline bool isNameChar(char c) { return isNameStart(c) || isDigit(c) || c == '.'; }
inline bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// a name begins at text[j]: a letter, or a point not followed by a digit
inline bool startsName(const std::string& text, std::size_t j) {
    const char c = text[j];
    if (isNameStart(c)) return true;
    return c == '.' && !(j + 1 < text.size() && isDigit(text[j + 1]));
}

}  // namespace expression_detail

// The identifiers of a text in order of appearance (function names in call
// position excluded), for working out which parameters refer to which before
// compiling them.
inline std::vector<std::string> expressionIdentifiers(const std::string& text) {
    using namespace expression_detail;
    std::vector<std::string> out;
    const std::size_t n = text.size();
    std::size_t j = 0;
    while (j < n) {
        if (startsName(text, j)) {
            std::size_t k = j;
            while (k < n && isNameChar(text[k])) ++k;
            std::size_t after = k;
            while (after < n && text[after] == ' ') ++after;
            if (after >= n || text[after] != '(') out.push_back(text.substr(j, k - j));
            j = k;
            continue;
        }
        if (isDigit(text[j]) || text[j] == '.') {
            // a number with its exponent, and whatever letters follow it
            while (j < n && (isNameChar(text[j]))) {
                if ((text[j] == 'e' || text[j] == 'E') && j + 1 < n && (text[j + 1] == '+' || text[j + 1] == '-'))
                    ++j;
                ++j;
            }
            continue;
        }
        ++j;
    }
    return out;
}

// Text to program: a precedence-climbing parser that emits the postfix
// program as it goes.  ResolverType is a callable taking
// (const std::string& name) and returning an ExpressionSymbol; the package
// compiles through compileExpression, with one resolver type.
template <typename ResolverType>
class ExpressionCompiler {
public:
    typedef ExpressionInstruction I;
    // the deepest nesting of parentheses, calls, signs and powers a text may have
    static constexpr int maxNesting = 500;

    // false, with the error filled, when the text is not a valid expression
    static bool compile(const std::string& text, const ResolverType& resolve, Expression& out, ExpressionError& error,
                        const ExpressionOptions& options) {
        ExpressionCompiler c(text, resolve, options);
        out = Expression();
        error = ExpressionError();
        c.out = &out;
        c.err = &error;
        c.skipSpaces();
        if (c.pos >= c.text.size()) return c.fail("the expression is empty", 0);
        if (!c.parseExpression(0)) return false;
        c.skipSpaces();
        if (c.pos < c.text.size()) {
            if (c.text[c.pos] == ')') return c.fail("')' without a matching '('", c.pos + 1);
            return c.fail(std::string("unexpected '") + c.text[c.pos] + "' after a complete operand; an operator is missing",
                          c.pos + 1);
        }
        if (options.constant && !out.draws && !std::isfinite(out.constantValue()) && !c.fault.empty())
            return c.fail(c.fault, c.faultPosition);
        std::sort(out.species.begin(), out.species.end());
        out.species.erase(std::unique(out.species.begin(), out.species.end()), out.species.end());
        return true;
    }

private:
    // binding levels of the operators, loosest first
    enum Level { Loosest = 0, OrLevel = 1, AndLevel, NotLevel, CompareLevel, SumLevel, ProductLevel, SpecialLevel,
                 SignLevel, PowerLevel };

    struct BinaryOperator {
        I::Code op;
        int level;
        std::size_t length;  // characters of the operator in the text
    };

    ExpressionCompiler(const std::string& text, const ResolverType& resolve, const ExpressionOptions& options)
        : text(text), resolve(resolve), options(options), pos(0), depth(0), nesting(0), out(nullptr), err(nullptr) {}

    const std::string& text;
    const ResolverType& resolve;
    ExpressionOptions options;
    std::size_t pos;
    int depth;    // current stack depth of the program emitted so far
    int nesting;  // current depth of the parser's recursion
    Expression* out;
    ExpressionError* err;
    // constant texts: the first folded step whose value is not finite
    std::string fault;
    std::size_t faultPosition = 0;

    bool fail(const std::string& message, std::size_t position) {
        err->message = message;
        err->position = position;
        return false;
    }

    void skipSpaces() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    }
    bool at(const char* token) const { return text.compare(pos, std::char_traits<char>::length(token), token) == 0; }

    // -- emission with constant folding and direct right operands --

    bool push(ExpressionInstruction in, int delta) {
        out->program.push_back(in);
        depth += delta;
        if (depth > out->depth) out->depth = depth;
        if (out->depth > Expression::maxStack)
            return fail("the expression is nested too deeply (more than " + std::to_string(Expression::maxStack) +
                            " pending operands)",
                        pos + 1);
        return true;
    }
    bool emitConstant(double v) { return push(I{I::Constant, I::FromStack, 0, v}, 1); }
    bool emitSpecies(int index) {
        out->species.push_back(index);
        return push(I{I::Species, I::FromStack, index, 0.0}, 1);
    }
    bool lastAreConstants(std::size_t k) const {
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
    static bool wholeExponent(double v) { return v == std::floor(v) && std::fabs(v) <= 64.0; }

    // replaces the last n constants of the program by the value of op over
    // them, remembering the first step of a constant text that is not finite
    bool fold(I::Code op, int n, std::size_t position) {
        std::vector<I>& p = out->program;
        Expression e;
        bool finite = true;
        for (std::size_t i = p.size() - n; i < p.size(); ++i) finite = finite && std::isfinite(p[i].value);
        e.program.assign(p.end() - n, p.end());
        e.program.push_back(I{op, I::FromStack, (op == I::Min || op == I::Max) ? n : 0, 0.0});
        std::vector<double> none;
        const double v = e(none);
        const bool zeroDivisor = (op == I::Divide || op == I::Remainder || op == I::IntegerDivide) &&
                                 p.back().value == 0.0;
        p.resize(p.size() - n);
        depth -= n;
        if (options.constant && finite && !std::isfinite(v) && fault.empty()) {
            fault = zeroDivisor ? (op == I::Remainder ? "remainder by zero" : "division by zero")
                                : "the value is not finite";
            faultPosition = position;
        }
        return emitConstant(v);
    }

    // a function or unary operation of n stack operands
    bool emitCall(I::Code op, int n, std::size_t position) {
        if (lastAreConstants(static_cast<std::size_t>(n))) return fold(op, n, position);
        std::vector<I>& p = out->program;
        if (op == I::Hill && lastAreConstants(2)) {
            // x^n / (K^n + x^n) with constant K and n: the power, then one step
            const double K = p[p.size() - 2].value, h = p[p.size() - 1].value;
            p.resize(p.size() - 2);
            depth -= 2;
            if (!emitPower(h)) return false;
            return push(I{I::Saturation, I::FromStack, 0, expression_math::power(K, h)}, 0);
        }
        return push(I{op, I::FromStack, (op == I::Min || op == I::Max) ? n : 0, 0.0}, 1 - n);
    }

    // A draw of its n operands (R's defaults pushed for those omitted).  It
    // is not a Constant step, so nothing folds it, nor anything that takes
    // it as an operand.
    bool emitDraw(I::Code op, int n, const std::string& name, std::size_t position) {
        if (!options.draws)
            return fail(name + "() draws a random number, which only initial populations, parameter values and event "
                               "assignments may do",
                        position);
        const int operands = op == I::DrawExponential || op == I::DrawPoisson ? 1 : 2;
        for (int k = n; k < operands; ++k)
            if (!emitConstant(expressionDrawDefault(op, k))) return false;
        out->draws = true;
        return push(I{op, I::FromStack, operands, 0.0}, 1 - operands);
    }

    // the top of the stack to a constant power
    bool emitPower(double exponent) {
        if (wholeExponent(exponent)) return push(I{I::PowerInteger, I::FromStack, static_cast<int>(exponent), 0.0}, 0);
        return push(I{I::Power, I::FromConstant, 0, exponent}, 0);
    }

    bool emitBinary(I::Code op, std::size_t position) {
        std::vector<I>& p = out->program;
        if (lastAreConstants(2)) return fold(op, 2, position);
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
            if (op == I::Power) return emitPower(r);
            if (op == I::MichaelisMenten) return push(I{I::Saturation, I::FromStack, 0, r}, 0);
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

    // The binary operator at pos (after spaces), if there is one.  False with
    // the error filled for a text that is no operator of the language.
    bool binaryOperator(BinaryOperator& o, bool& found) {
        found = false;
        skipSpaces();
        if (pos >= text.size()) return true;
        const char c = text[pos];
        const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
        auto set = [&](I::Code op, int level, std::size_t length) {
            o = BinaryOperator{op, level, length};
            found = true;
            return true;
        };
        switch (c) {
            case '+': return set(I::Add, SumLevel, 1);
            case '-': return set(I::Subtract, SumLevel, 1);
            case '*': return next == '*' ? set(I::Power, PowerLevel, 2) : set(I::Multiply, ProductLevel, 1);
            case '/': return set(I::Divide, ProductLevel, 1);
            case '^': return set(I::Power, PowerLevel, 1);
            case '|': return set(I::Or, OrLevel, next == '|' ? 2 : 1);
            case '&': return set(I::And, AndLevel, next == '&' ? 2 : 1);
            case '<':
                if (next == '=') return set(I::LessEqual, CompareLevel, 2);
                if (next == '-')
                    return fail("'<-' is an assignment, not a comparison; write '< -' with a space for a comparison",
                                pos + 1);
                return set(I::Less, CompareLevel, 1);
            case '>': return next == '=' ? set(I::GreaterEqual, CompareLevel, 2) : set(I::Greater, CompareLevel, 1);
            case '=':
                if (next == '=') return set(I::Equal, CompareLevel, 2);
                break;
            case '!':
                if (next == '=') return set(I::NotEqual, CompareLevel, 2);
                break;
            case '%': {
                const std::size_t close = text.find('%', pos + 1);
                const std::string name = close == std::string::npos ? "%" : text.substr(pos, close - pos + 1);
                if (name == "%%") return set(I::Remainder, SpecialLevel, 2);
                if (name == "%/%") return set(I::IntegerDivide, SpecialLevel, 3);
                return fail("unknown operator '" + name + "' (the language knows %% and %/%)", pos + 1);
            }
            default: return true;
        }
        return fail(std::string("unknown operator '") + c + "' (comparisons are < <= > >= == !=, logic & && | || !)",
                    pos + 1);
    }

    // an operand and the operators binding at least as tightly as minLevel
    bool parseExpression(int minLevel) {
        if (++nesting > maxNesting)
            return fail("the expression is nested too deeply (more than " + std::to_string(maxNesting) + " levels)",
                        pos + 1);
        if (!parsePrefix()) return false;
        bool compared = false;
        for (;;) {
            BinaryOperator o;
            bool found;
            if (!binaryOperator(o, found)) return false;
            if (!found || o.level < minLevel) break;
            if (o.level == CompareLevel) {
                if (compared) return fail("comparisons cannot be chained; combine them with && or ||", pos + 1);
                compared = true;
            }
            const std::size_t position = pos + 1;
            pos += o.length;
            // ^ groups from the right, every other operator from the left
            if (!parseExpression(o.level == PowerLevel ? o.level : o.level + 1)) return false;
            if (!emitBinary(o.op, position)) return false;
        }
        --nesting;
        return true;
    }

    // a sign or ! and its operand, or a primary
    bool parsePrefix() {
        skipSpaces();
        if (pos < text.size()) {
            const char c = text[pos];
            const bool isNot = c == '!' && !(pos + 1 < text.size() && text[pos + 1] == '=');
            if (c == '-' || c == '+' || isNot) {
                const std::size_t position = pos + 1;
                ++pos;
                // a sign's operand reaches over powers, !'s over comparisons
                if (!parseExpression(isNot ? CompareLevel : PowerLevel)) return false;
                if (c == '+') return true;
                return emitCall(c == '-' ? I::Negate : I::Not, 1, position);
            }
        }
        return parsePrimary();
    }

    bool parseNumber() {
        using namespace expression_detail;
        const std::size_t start = pos;
        if (text[pos] == '0' && pos + 1 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
            std::size_t k = pos + 2;
            double v = 0.0;
            while (k < text.size() && isHexDigit(text[k])) {
                const char h = text[k];
                v = v * 16 + (isDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
                ++k;
            }
            if (k == pos + 2) return fail("the hexadecimal number '" + text.substr(start, k - start) + "' has no digits",
                                          start + 1);
            pos = k;
            if (pos < text.size() && text[pos] == 'L') ++pos;
            return finishNumber(v);
        }
        std::string digits;
        int points = 0, count = 0;
        while (pos < text.size() && (isDigit(text[pos]) || text[pos] == '.')) {
            if (text[pos] == '.') ++points;
            else ++count;
            digits += text[pos++];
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
            } else {
                return fail("the exponent of the number '" + text.substr(start, k - start) + "' has no digits",
                            start + 1);
            }
        }
        if (pos < text.size() && text[pos] == 'L') ++pos;
        return finishNumber(std::strtod(digits.c_str(), nullptr));
    }
    bool finishNumber(double v) {
        if (pos < text.size() && (expression_detail::isNameChar(text[pos])))
            return fail("a number is directly followed by '" + std::string(1, text[pos]) + "'; an operator is missing",
                        pos + 1);
        return emitConstant(v);
    }

    bool parsePrimary() {
        skipSpaces();
        if (pos >= text.size()) return fail("an operand is missing at the end", text.size());
        const char c = text[pos];
        if (expression_detail::startsName(text, pos)) return parseIdentifier();
        if (expression_detail::isDigit(c) || c == '.') return parseNumber();
        if (c == '(') {
            const std::size_t open = pos + 1;
            ++pos;
            skipSpaces();
            if (pos < text.size() && text[pos] == ')') return fail("empty parentheses", open);
            if (!parseExpression(0)) return false;
            skipSpaces();
            if (pos >= text.size() || text[pos] != ')') {
                if (pos >= text.size()) return fail("'(' is never closed", open);
                return fail(std::string("expected ')' but found '") + text[pos] + "'", pos + 1);
            }
            ++pos;
            return true;
        }
        if (c == ')') return fail("an operand is missing before ')'", pos + 1);
        if (c == ',') return fail("an operand is missing before ','", pos + 1);
        if (std::string("*/^%<>=&|").find(c) != std::string::npos)
            return fail(std::string("an operand is missing before '") + c + "'", pos + 1);
        return fail(std::string("character '") + c + "' is not part of the expression language", pos + 1);
    }

    static bool isFunction(const std::string& name) {
        for (const ExpressionFunction& g : expressionFunctions())
            if (name == g.name) return true;
        return false;
    }

    bool parseIdentifier() {
        const std::size_t start = pos;
        while (pos < text.size() && expression_detail::isNameChar(text[pos])) ++pos;
        const std::string name = text.substr(start, pos - start);
        std::size_t after = pos;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
        const bool call = after < text.size() && text[after] == '(';
        const ExpressionSymbol symbol = resolve(name);
        if (call) {
            // as in R, a call finds the function even where a variable has its name
            if (!isFunction(name) && symbol.kind != ExpressionSymbol::Unknown && symbol.kind != ExpressionSymbol::Time) {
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
                if (options.constant) {
                    err->identifier = name;
                    err->identifierKind = ExpressionSymbol::Species;
                    return fail("'" + name + "' is a species", start + 1);
                }
                return emitSpecies(symbol.index);
            case ExpressionSymbol::Parameter: return emitConstant(symbol.value);
            case ExpressionSymbol::Time:
                if (options.constant) break;
                out->readsTime = true;
                return push(I{I::Time, I::FromStack, 0, 0.0}, 1);
            default: break;
        }
        double value;
        if (expressionConstant(name, value)) return emitConstant(value);
        err->identifier = name;
        err->identifierKind = ExpressionSymbol::Unknown;
        return fail("unknown identifier '" + name + "'", start + 1);
    }

    bool parseCall(const std::string& name, std::size_t start) {
        if (!isFunction(name)) {
            std::string known;
            const std::vector<ExpressionFunction>& table = expressionFunctions();
            for (std::size_t i = 0; i < table.size(); ++i)
                if (i == 0 || std::string(table[i].name) != table[i - 1].name)
                    known += (known.empty() ? "" : ", ") + std::string(table[i].name);
            return fail("unknown function '" + name + "' (known: " + known + ")", start + 1);
        }
        ++pos;  // the '('
        int n = 0;
        skipSpaces();
        if (pos < text.size() && text[pos] == ')') {
            ++pos;
        } else {
            for (;;) {
                if (!parseExpression(0)) return false;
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
        const ExpressionFunction* f = nullptr;
        int minArgs = 1 << 30, maxArgs = 0;
        for (const ExpressionFunction& g : expressionFunctions()) {
            if (name != g.name) continue;
            minArgs = std::min(minArgs, g.minArguments);
            maxArgs = maxArgs < 0 || g.maxArguments < 0 ? -1 : std::max(maxArgs, g.maxArguments);
            if (n >= g.minArguments && (g.maxArguments < 0 || n <= g.maxArguments)) f = &g;
        }
        if (f == nullptr) {
            std::string want;
            if (maxArgs == minArgs) want = std::to_string(minArgs);
            else if (maxArgs < 0) want = "at least " + std::to_string(minArgs);
            else want = std::to_string(minArgs) + " to " + std::to_string(maxArgs);
            const bool one = minArgs == 1 && maxArgs <= 1;
            return fail(name + "() takes " + want + " argument" + (one ? "" : "s") + ", not " + std::to_string(n),
                        start + 1);
        }
        if (I::isDraw(f->op)) return emitDraw(f->op, n, name, start + 1);
        if (f->minArguments == 2 && f->maxArguments == 2) return emitBinary(f->op, start + 1);
        return emitCall(f->op, n, start + 1);
    }
};

// Any resolver behind one function pointer: the compiler is generated once
// for every resolver of the package (it runs when a model is read, never
// while a realization runs).  The resolver must outlive the reference.
class ExpressionResolverRef {
public:
    template <typename ResolverType>
    explicit ExpressionResolverRef(const ResolverType& resolver)
        : resolver(&resolver), call([](const void* r, const std::string& name) {
              return (*static_cast<const ResolverType*>(r))(name);
          }) {}
    ExpressionSymbol operator()(const std::string& name) const { return call(resolver, name); }

private:
    const void* resolver;
    ExpressionSymbol (*call)(const void*, const std::string&);
};

template <typename ResolverType>
bool compileExpression(const std::string& text, const ResolverType& resolve, Expression& out, ExpressionError& error,
                       const ExpressionOptions& options = ExpressionOptions()) {
    const ExpressionResolverRef resolver(resolve);
    return ExpressionCompiler<ExpressionResolverRef>::compile(text, resolver, out, error, options);
}

template <typename ResolverType>
bool compileExpression(const std::string& text, ExpressionDialect, const ResolverType& resolve, Expression& out,
                       ExpressionError& error) {
    return compileExpression(text, resolve, out, error, ExpressionOptions());
}

}  // namespace vexmora

#endif
