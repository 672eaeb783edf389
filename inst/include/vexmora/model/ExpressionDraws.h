// The drawer of the expression language's random draws (rnorm(), runif(),
// rexp(), rgamma(), rbeta(), rpois(), rbinom()): R's parametrisations, one
// number per call, from Boost.Random's exact samplers over the engine it is
// given.  Arguments for which R's function gives NaN (a negative sd, a rate
// that is not positive, a probability outside [0, 1], a size that is not a
// whole number of at least 0, an argument that is not a number) give NaN
// here too, without drawing; R's limiting cases are kept: sd 0 gives the
// mean, runif(a, a) gives a, rexp(Inf) gives 0, rpois(0) and rbinom(0, p)
// give 0.
//
// Not thread-safe: one drawer (and its engine) per worker.
#ifndef VEXMORA_MODEL_EXPRESSIONDRAWS_H
#define VEXMORA_MODEL_EXPRESSIONDRAWS_H

#include <boost/random/beta_distribution.hpp>
#include <boost/random/binomial_distribution.hpp>
#include <boost/random/exponential_distribution.hpp>
#include <boost/random/gamma_distribution.hpp>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/poisson_distribution.hpp>
#include <boost/random/uniform_01.hpp>

#include <cmath>
#include <limits>

#include "vexmora/model/Expression.h"

namespace vexmora {

template <typename EngineType>
class ExpressionDrawer {
public:
    explicit ExpressionDrawer(EngineType& engine) : engine(&engine) {}

    double draw(ExpressionInstruction::Code op, double a, double b) {
        typedef ExpressionInstruction I;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        switch (op) {
            case I::DrawNormal:
                if (!std::isfinite(a) || !(b >= 0.0) || !std::isfinite(b)) return nan;
                if (b == 0.0) return a;
                return boost::random::normal_distribution<double>(a, b)(*engine);
            case I::DrawUniform:
                if (!std::isfinite(a) || !std::isfinite(b) || !(a <= b)) return nan;
                if (a == b) return a;
                return a + (b - a) * boost::random::uniform_01<double>()(*engine);
            case I::DrawExponential:
                if (!(a > 0.0)) return nan;
                if (a == std::numeric_limits<double>::infinity()) return 0.0;
                return boost::random::exponential_distribution<double>(a)(*engine);
            case I::DrawGamma:
                if (!(a > 0.0) || !std::isfinite(a) || !(b > 0.0) || !std::isfinite(b)) return nan;
                return boost::random::gamma_distribution<double>(a, 1.0 / b)(*engine);
            case I::DrawBeta:
                if (!(a > 0.0) || !std::isfinite(a) || !(b > 0.0) || !std::isfinite(b)) return nan;
                return boost::random::beta_distribution<double>(a, b)(*engine);
            case I::DrawPoisson:
                if (!(a >= 0.0) || !(a < 4.0e15)) return nan;
                if (a == 0.0) return 0.0;
                if (a < 1e9) return static_cast<double>(boost::random::poisson_distribution<int, double>(a)(*engine));
                return static_cast<double>(boost::random::poisson_distribution<long long, double>(a)(*engine));
            case I::DrawBinomial:
                if (!(a >= 0.0) || !(a <= 2147483647.0) || a != std::floor(a) || !(b >= 0.0 && b <= 1.0)) return nan;
                if (a == 0.0 || b == 0.0) return 0.0;
                if (b == 1.0) return a;
                return static_cast<double>(
                    boost::random::binomial_distribution<int, double>(static_cast<int>(a), b)(*engine));
            default: return nan;
        }
    }

private:
    EngineType* engine;
};

}  // namespace vexmora

#endif
