// Bounds of a compiled Expression over a window of time with the populations
// held, by interval arithmetic over its postfix program.
//
// Between two reaction events the populations do not change, so a
// propensity that reads the time t is a function of t alone there.  Every
// stack entry becomes an interval [lo, hi] that contains each value the
// entry can take for t in [t0, t1]: species and constants are points, t is
// the window, and each instruction maps intervals to an interval containing
// its image.  A comparison, a logical operation, floor or ceiling whose
// operands are not points may take either of its values: it gives the hull
// of them, which is still a valid bound (the step where it switches is a
// discontinuity, which upperBound does not locate; switchesWithin reports
// that one may lie in the window).
//
// The result is sound, never tight by accident: an interval that could
// contain NaN, a division by an interval containing 0, a power of a base
// that may be negative with an exponent that is not a whole point, and every
// instruction code this walker does not know make the result unbounded
// (upper bound +infinity).  The caller must then shrink the window or refuse.
// Allocates nothing; uses only the standard library and Expression.h.
#ifndef VEXMORA_MODEL_EXPRESSIONBOUNDS_H
#define VEXMORA_MODEL_EXPRESSIONBOUNDS_H

#include <algorithm>
#include <cmath>
#include <limits>

#include "vexmora/model/Expression.h"

namespace vexmora {

struct ExpressionInterval {
    double lo;
    double hi;
};

namespace expression_bounds_detail {

typedef ExpressionInterval Interval;

inline Interval point(double v) { return Interval{v, v}; }
inline Interval whole() {
    const double inf = std::numeric_limits<double>::infinity();
    return Interval{-inf, inf};
}
inline bool isPoint(const Interval& a) { return a.lo == a.hi; }
inline bool unusable(const Interval& a) { return std::isnan(a.lo) || std::isnan(a.hi); }
// an interval from values whose order is unknown; any NaN makes it whole
inline Interval hull(double a, double b, double c, double d) {
    if (std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d)) return whole();
    return Interval{std::min(std::min(a, b), std::min(c, d)), std::max(std::max(a, b), std::max(c, d))};
}
inline Interval add(Interval a, Interval b) {
    const Interval r{a.lo + b.lo, a.hi + b.hi};
    return unusable(r) ? whole() : r;
}
inline Interval subtract(Interval a, Interval b) {
    const Interval r{a.lo - b.hi, a.hi - b.lo};
    return unusable(r) ? whole() : r;
}
inline Interval multiply(Interval a, Interval b) {
    return hull(a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi);
}
inline Interval divide(Interval a, Interval b) {
    if (isPoint(a) && isPoint(b)) return point(a.lo / b.lo);
    if (!(b.lo > 0.0 || b.hi < 0.0)) return whole();
    return hull(a.lo / b.lo, a.lo / b.hi, a.hi / b.lo, a.hi / b.hi);
}
// f increasing on the interval
template <typename F>
Interval increasing(Interval a, F f) {
    const Interval r{f(a.lo), f(a.hi)};
    return unusable(r) ? whole() : r;
}
inline Interval power(Interval a, Interval b) {
    if (isPoint(a) && isPoint(b)) return point(std::pow(a.lo, b.lo));
    if (a.lo >= 0.0) {
        // x^y with x >= 0 is monotone in each argument: its extremes lie at
        // the corners (0^negative is +infinity, which the hull keeps)
        return hull(std::pow(a.lo, b.lo), std::pow(a.lo, b.hi), std::pow(a.hi, b.lo), std::pow(a.hi, b.hi));
    }
    if (isPoint(b) && b.lo == std::floor(b.lo) && std::fabs(b.lo) < 1e15) {
        // a whole exponent over a base interval containing negatives
        const double n = b.lo;
        const bool even = std::fmod(n, 2.0) == 0.0;
        if (n >= 0.0) {
            const double pl = std::pow(a.lo, n), ph = std::pow(a.hi, n);
            if (!even) return increasing(a, [n](double x) { return std::pow(x, n); });
            if (a.hi <= 0.0) return Interval{ph, pl};
            return Interval{0.0, std::max(pl, ph)};
        }
        if (!(a.hi < 0.0)) return whole();  // the base interval contains 0
        return hull(std::pow(a.lo, n), std::pow(a.hi, n), std::pow(a.lo, n), std::pow(a.hi, n));
    }
    return whole();
}
inline Interval truthOf(bool certainlyTrue, bool certainlyFalse) {
    if (certainlyTrue) return point(1.0);
    if (certainlyFalse) return point(0.0);
    return Interval{0.0, 1.0};
}
inline bool mayBeZero(Interval a) { return a.lo <= 0.0 && a.hi >= 0.0; }
// f decreasing on the interval
template <typename F>
Interval decreasing(Interval a, F f) {
    const Interval r{f(a.hi), f(a.lo)};
    return unusable(r) ? whole() : r;
}
// a point from a value; NaN gives no bound
inline Interval exactly(double v) { return std::isnan(v) ? whole() : point(v); }
// sin over an interval: the values at its ends, and 1 or -1 where a
// crest or a trough lies inside
inline Interval sine(Interval a) {
    const double pi = 3.141592653589793238462643383279502884;
    if (!std::isfinite(a.lo) || !std::isfinite(a.hi)) return whole();
    if (a.hi - a.lo >= 2.0 * pi) return Interval{-1.0, 1.0};
    const double x = std::sin(a.lo), y = std::sin(a.hi);
    Interval r{std::min(x, y), std::max(x, y)};
    const double crest = pi * 0.5 + 2.0 * pi * std::ceil((a.lo - pi * 0.5) / (2.0 * pi));
    const double trough = pi * 1.5 + 2.0 * pi * std::ceil((a.lo - pi * 1.5) / (2.0 * pi));
    if (crest <= a.hi) r.hi = 1.0;
    if (trough <= a.hi) r.lo = -1.0;
    return r;
}
// x / (K + x) for a constant K > 0 and x > -K: increasing in x
inline Interval saturation(Interval x, double K) {
    if (isPoint(x)) return exactly(x.lo / (K + x.lo));
    if (!(K > 0.0) || !(x.lo > -K)) return whole();
    return increasing(x, [K](double v) { return v / (K + v); });
}
inline bool surelyZero(Interval a) { return a.lo == 0.0 && a.hi == 0.0; }

}  // namespace expression_bounds_detail

// The walk.  `switches` is set to whether some comparison, logical
// operation, floor, ceiling or remainder is not decided over the window (left
// as it was when the walk stops early with an unbounded result).
template <typename PopulationsType>
ExpressionInterval expressionInterval(const Expression& e, const PopulationsType& p, double t0, double t1,
                                      bool* switches = nullptr) {
    typedef ExpressionInstruction I;
    using namespace expression_bounds_detail;
    Interval stack[Expression::maxStack];
    int top = -1;
    bool undecided = false;
    const auto species = [&p](int index) { return point(static_cast<double>(p[index])); };
    for (const ExpressionInstruction& in : e.program) {
        switch (in.op) {
            case I::Constant: stack[++top] = point(in.value); continue;
            case I::Species: stack[++top] = species(in.index); continue;
            case I::Time: stack[++top] = Interval{t0, t1}; continue;
            case I::ScaledSpecies: stack[++top] = point(in.value * static_cast<double>(p[in.index])); continue;
            case I::OffsetSpecies: stack[++top] = point(static_cast<double>(p[in.index]) + in.value); continue;
            case I::AddConstant: stack[top] = add(stack[top], point(in.value)); continue;
            case I::SubtractConstant: stack[top] = subtract(stack[top], point(in.value)); continue;
            case I::MultiplyConstant: stack[top] = multiply(stack[top], point(in.value)); continue;
            case I::DivideConstant: stack[top] = divide(stack[top], point(in.value)); continue;
            case I::AddSpecies: stack[top] = add(stack[top], species(in.index)); continue;
            case I::SubtractSpecies: stack[top] = subtract(stack[top], species(in.index)); continue;
            case I::MultiplySpecies: stack[top] = multiply(stack[top], species(in.index)); continue;
            case I::DivideSpecies: stack[top] = divide(stack[top], species(in.index)); continue;
            case I::Negate: stack[top] = Interval{-stack[top].hi, -stack[top].lo}; continue;
            case I::Not: {
                const Interval a = stack[top];
                stack[top] = truthOf(surelyZero(a), !mayBeZero(a));
                if (!isPoint(stack[top])) undecided = true;
                continue;
            }
            case I::Exp: stack[top] = increasing(stack[top], [](double x) { return std::exp(x); }); continue;
            case I::Log:
            case I::Log10:
            case I::Sqrt: {
                const Interval a = stack[top];
                if (a.lo < 0.0) return whole();  // NaN somewhere in the window
                if (in.op == I::Log) stack[top] = increasing(a, [](double x) { return std::log(x); });
                else if (in.op == I::Log10) stack[top] = increasing(a, [](double x) { return std::log10(x); });
                else stack[top] = increasing(a, [](double x) { return std::sqrt(x); });
                continue;
            }
            case I::Abs: {
                const Interval a = stack[top];
                if (a.lo >= 0.0) continue;
                if (a.hi <= 0.0) stack[top] = Interval{-a.hi, -a.lo};
                else stack[top] = Interval{0.0, std::max(-a.lo, a.hi)};
                continue;
            }
            case I::Floor:
            case I::Ceiling: {
                const Interval a = stack[top];
                const Interval r = in.op == I::Floor ? Interval{std::floor(a.lo), std::floor(a.hi)}
                                                     : Interval{std::ceil(a.lo), std::ceil(a.hi)};
                if (unusable(r)) return whole();
                if (r.lo != r.hi) undecided = true;
                stack[top] = r;
                continue;
            }
            case I::Min:
            case I::Max: {
                const int n = in.index;
                top -= n - 1;
                Interval best = stack[top];
                for (int k = 1; k < n; ++k) {
                    const Interval& c = stack[top + k];
                    if (in.op == I::Min) best = Interval{std::min(best.lo, c.lo), std::min(best.hi, c.hi)};
                    else best = Interval{std::max(best.lo, c.lo), std::max(best.hi, c.hi)};
                }
                if (unusable(best)) return whole();
                stack[top] = best;
                continue;
            }
            case I::Hill: {
                top -= 2;
                const Interval x = stack[top], K = stack[top + 1], n = stack[top + 2];
                if (!(isPoint(x) && isPoint(K) && isPoint(n))) return whole();
                if (isPoint(x) && isPoint(K) && isPoint(n)) {
                    stack[top] = exactly(expression_math::hill(x.lo, K.lo, n.lo));
                } else if (isPoint(K) && isPoint(n) && K.lo > 0.0 && n.lo > 0.0 && x.lo >= 0.0) {
                    // increasing in x >= 0
                    const double k = K.lo, h = n.lo;
                    stack[top] = increasing(x, [k, h](double v) { return expression_math::hill(v, k, h); });
                } else {
                    return whole();
                }
                continue;
            }
            case I::PowerInteger: stack[top] = power(stack[top], point(static_cast<double>(in.index))); continue;
            case I::Saturation: stack[top] = saturation(stack[top], in.value); continue;
            case I::Log2: {
                const Interval a = stack[top];
                if (a.lo < 0.0) return whole();
                stack[top] = increasing(a, [](double x) { return std::log2(x); });
                continue;
            }
            case I::Log1p: {
                const Interval a = stack[top];
                if (a.lo < -1.0) return whole();
                stack[top] = increasing(a, [](double x) { return std::log1p(x); });
                continue;
            }
            case I::Expm1: stack[top] = increasing(stack[top], [](double x) { return std::expm1(x); }); continue;
            case I::Atan: stack[top] = increasing(stack[top], [](double x) { return std::atan(x); }); continue;
            case I::Sinh: stack[top] = increasing(stack[top], [](double x) { return std::sinh(x); }); continue;
            case I::Tanh: stack[top] = increasing(stack[top], [](double x) { return std::tanh(x); }); continue;
            case I::Asin:
            case I::Acos: {
                const Interval a = stack[top];
                if (a.lo < -1.0 || a.hi > 1.0) return whole();
                stack[top] = in.op == I::Asin ? increasing(a, [](double x) { return std::asin(x); })
                                              : decreasing(a, [](double x) { return std::acos(x); });
                continue;
            }
            case I::Cosh: {
                const Interval a = stack[top];
                if (a.lo >= 0.0) stack[top] = increasing(a, [](double x) { return std::cosh(x); });
                else if (a.hi <= 0.0) stack[top] = decreasing(a, [](double x) { return std::cosh(x); });
                else stack[top] = Interval{1.0, std::max(std::cosh(a.lo), std::cosh(a.hi))};
                if (unusable(stack[top])) return whole();
                continue;
            }
            case I::Sin: stack[top] = sine(stack[top]); continue;
            case I::Cos: {
                const double halfPi = 1.570796326794896619231321691639751442;
                const Interval a = stack[top];
                stack[top] = isPoint(a) ? exactly(std::cos(a.lo)) : sine(Interval{a.lo + halfPi, a.hi + halfPi});
                continue;
            }
            case I::Tan: {
                const double pi = 3.141592653589793238462643383279502884;
                const Interval a = stack[top];
                if (isPoint(a)) {
                    stack[top] = exactly(std::tan(a.lo));
                    continue;
                }
                // increasing between its poles at pi/2 + k pi
                if (!std::isfinite(a.lo) || !std::isfinite(a.hi)) return whole();
                const double pole = pi * 0.5 + pi * std::ceil((a.lo - pi * 0.5) / pi);
                if (pole <= a.hi) return whole();
                stack[top] = increasing(a, [](double x) { return std::tan(x); });
                continue;
            }
            case I::Sign:
            case I::Round:
            case I::Trunc: {
                // steps: the values at the ends bound them, and they may switch
                const Interval a = stack[top];
                if (unusable(a)) return whole();
                const auto f = [&in](double x) {
                    if (in.op == I::Sign) return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0;
                    if (in.op == I::Round) return std::nearbyint(x);
                    return std::trunc(x);
                };
                const Interval r{f(a.lo), f(a.hi)};
                if (unusable(r)) return whole();
                if (r.lo != r.hi) undecided = true;
                stack[top] = r;
                continue;
            }
            case I::Gamma:
            case I::LogGamma:
            case I::Factorial: {
                const Interval a = stack[top];
                if (!isPoint(a)) return whole();
                stack[top] = exactly(in.op == I::Gamma      ? expression_math::gamma(a.lo)
                                     : in.op == I::LogGamma ? expression_math::logGamma(a.lo)
                                                            : expression_math::gamma(a.lo + 1.0));
                continue;
            }
            case I::IfElse: {
                top -= 2;
                const Interval test = stack[top], yes = stack[top + 1], no = stack[top + 2];
                if (unusable(test)) return whole();
                if (isPoint(test)) {
                    stack[top] = test.lo != 0.0 ? yes : no;
                } else if (!mayBeZero(test)) {
                    stack[top] = yes;
                } else if (surelyZero(test)) {
                    stack[top] = no;
                } else {
                    stack[top] = Interval{std::min(yes.lo, no.lo), std::max(yes.hi, no.hi)};
                    undecided = true;
                }
                if (unusable(stack[top])) return whole();
                continue;
            }
            case I::Add: case I::Subtract: case I::Multiply: case I::Divide: case I::Remainder: case I::Power:
            case I::MichaelisMenten: case I::Less: case I::LessEqual: case I::Greater: case I::GreaterEqual:
            case I::Equal: case I::NotEqual: case I::And: case I::Or:
            case I::IntegerDivide: case I::LogBase: case I::Atan2: case I::Beta: case I::Choose:
                break;
            default:
                // an instruction without an interval rule: no bound
                return whole();
        }
        // binary operations
        Interval right;
        if (in.right == I::FromConstant) right = point(in.value);
        else if (in.right == I::FromSpecies) right = species(in.index);
        else right = stack[top--];
        Interval& left = stack[top];
        const Interval a = left, b = right;
        switch (in.op) {
            case I::Add: left = add(a, b); break;
            case I::Subtract: left = subtract(a, b); break;
            case I::Multiply: left = multiply(a, b); break;
            case I::Divide: left = divide(a, b); break;
            case I::Power: left = power(a, b); break;
            case I::MichaelisMenten:
                if (!isPoint(b)) return whole();
                left = saturation(a, b.lo);
                break;
            case I::Remainder: {
                if (isPoint(a) && isPoint(b)) {
                    left = exactly(expression_math::remainder(a.lo, b.lo));
                } else {
                    // the remainder of the floored division lies between 0
                    // and the divisor, of the divisor's sign
                    if (!std::isfinite(b.lo) || !std::isfinite(b.hi) || mayBeZero(b)) return whole();
                    left = b.lo > 0.0 ? Interval{0.0, b.hi} : Interval{b.lo, 0.0};
                    undecided = true;
                }
                break;
            }
            case I::IntegerDivide: {
                if (isPoint(a) && isPoint(b)) {
                    left = exactly(std::floor(a.lo / b.lo));
                    break;
                }
                const Interval q = divide(a, b);
                if (unusable(q) || !std::isfinite(q.lo) || !std::isfinite(q.hi)) return whole();
                left = Interval{std::floor(q.lo), std::floor(q.hi)};
                break;
            }
            case I::LogBase:
                if (isPoint(a) && isPoint(b)) {
                    left = exactly(expression_math::logBase(a.lo, b.lo));
                } else if (isPoint(b) && b.lo > 0.0 && b.lo != 1.0 && a.lo >= 0.0) {
                    const double base = std::log(b.lo);
                    left = base > 0.0 ? increasing(a, [base](double x) { return std::log(x) / base; })
                                      : decreasing(a, [base](double x) { return std::log(x) / base; });
                } else {
                    return whole();
                }
                break;
            case I::Atan2:
                if (!(isPoint(a) && isPoint(b))) {
                    // atan2 lies in [-pi, pi]
                    const double pi = 3.141592653589793238462643383279502884;
                    left = Interval{-pi, pi};
                } else {
                    left = exactly(std::atan2(a.lo, b.lo));
                }
                break;
            case I::Beta:
            case I::Choose:
                if (!(isPoint(a) && isPoint(b))) return whole();
                left = exactly(in.op == I::Beta ? expression_math::beta(a.lo, b.lo) : expression_math::choose(a.lo, b.lo));
                break;
            case I::Less: left = truthOf(a.hi < b.lo, a.lo >= b.hi); break;
            case I::LessEqual: left = truthOf(a.hi <= b.lo, a.lo > b.hi); break;
            case I::Greater: left = truthOf(a.lo > b.hi, a.hi <= b.lo); break;
            case I::GreaterEqual: left = truthOf(a.lo >= b.hi, a.hi < b.lo); break;
            case I::Equal:
                left = truthOf(isPoint(a) && isPoint(b) && a.lo == b.lo, a.hi < b.lo || a.lo > b.hi);
                break;
            case I::NotEqual:
                left = truthOf(a.hi < b.lo || a.lo > b.hi, isPoint(a) && isPoint(b) && a.lo == b.lo);
                break;
            case I::And:
                left = truthOf(!mayBeZero(a) && !mayBeZero(b), surelyZero(a) || surelyZero(b));
                break;
            case I::Or:
                left = truthOf(!mayBeZero(a) || !mayBeZero(b), surelyZero(a) && surelyZero(b));
                break;
            default: return whole();
        }
        if (unusable(left)) return whole();
        if (!isPoint(left) && in.op != I::Add && in.op != I::Subtract && in.op != I::Multiply &&
            in.op != I::Divide && in.op != I::Power && in.op != I::MichaelisMenten && in.op != I::LogBase &&
            in.op != I::Atan2 && in.op != I::Beta && in.op != I::Choose)
            undecided = true;
    }
    if (switches != nullptr) *switches = undecided;
    if (top != 0 || unusable(stack[0])) return whole();
    return stack[0];
}

// An upper bound of the expression over t in [t0, t1] with the populations
// p, widened by a few rounding steps; +infinity when none is known.
template <typename PopulationsType>
double expressionUpperBound(const Expression& e, const PopulationsType& p, double t0, double t1) {
    const double hi = expressionInterval(e, p, t0, t1).hi;
    if (!(hi < std::numeric_limits<double>::infinity())) return std::numeric_limits<double>::infinity();
    return hi + std::fabs(hi) * 1e-12 + std::numeric_limits<double>::min();
}

// Whether a comparison, logical operation, floor or ceiling may change its
// value for t in [t0, t1] (a discontinuity in t may lie in the window).  An
// expression without an interval rule for some instruction counts as
// switching.
template <typename PopulationsType>
bool expressionSwitchesWithin(const Expression& e, const PopulationsType& p, double t0, double t1) {
    bool switches = true;  // left so when the walk stops early
    expressionInterval(e, p, t0, t1, &switches);
    return switches;
}

// Where the first switch in [t0, t1] lies: nothing switches on
// [t0, steady], and a switch may lie in (steady, past], the two being
// neighbours to bisection precision; both are t1 when nothing switches.
struct ExpressionSwitch {
    double steady;
    double past;
};

template <typename PopulationsType>
ExpressionSwitch expressionFirstSwitch(const Expression& e, const PopulationsType& p, double t0, double t1) {
    if (!expressionSwitchesWithin(e, p, t0, t1)) return ExpressionSwitch{t1, t1};
    double lo = t0, hi = t1;
    for (int k = 0; k < 200; ++k) {
        const double mid = lo + (hi - lo) * 0.5;
        if (!(mid > lo && mid < hi)) break;
        if (expressionSwitchesWithin(e, p, t0, mid)) hi = mid;
        else lo = mid;
    }
    return ExpressionSwitch{lo, hi};
}

}  // namespace vexmora

#endif
