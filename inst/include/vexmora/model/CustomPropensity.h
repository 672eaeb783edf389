// Mass-action propensity functors.  Every reaction of order 0 to 3 has one of
// seven forms; a CustomSimplePropensity stores the rate constant, the reactant
// species indices and a pointer to the form method, and a CustomPropensitySet
// holds one functor per reaction, contiguously, in reaction order.
#ifndef VEXMORA_MODEL_CUSTOMPROPENSITY_H
#define VEXMORA_MODEL_CUSTOMPROPENSITY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexmora {

template <typename PopulationVectorType>
class CustomSimplePropensity {
public:
    typedef double (CustomSimplePropensity::*FormType)(PopulationVectorType&);

    CustomSimplePropensity()
        : rateConstant(0.0), species1(-1), species2(-1), species3(-1), doubledSpecies(-1), singleSpecies(-1),
          form(&CustomSimplePropensity::propensity0) {}

    CustomSimplePropensity(double rateConstant, int species1, int species2, int species3, int doubledSpecies,
                           int singleSpecies, FormType form)
        : rateConstant(rateConstant), species1(species1), species2(species2), species3(species3),
          doubledSpecies(doubledSpecies), singleSpecies(singleSpecies), form(form) {}

    double operator()(PopulationVectorType& population) { return (this->*form)(population); }

    // the seven mass-action forms; products are evaluated left to right
    double propensity0(PopulationVectorType&) { return rateConstant; }
    double propensity1(PopulationVectorType& p) { return rateConstant * p[species1]; }
    double propensity2(PopulationVectorType& p) { return (rateConstant * p[species1]) * p[species2]; }
    double propensity3(PopulationVectorType& p) {
        return ((rateConstant * p[species1]) * p[species2]) * p[species3];
    }
    double propensity11(PopulationVectorType& p) {
        const double x = p[species1];
        return ((0.5 * rateConstant) * x) * (x - 1.0);
    }
    double propensity21(PopulationVectorType& p) {
        const double x = p[doubledSpecies];
        const double y = p[singleSpecies];
        return (((0.5 * rateConstant) * x) * (x - 1.0)) * y;
    }
    double propensity111(PopulationVectorType& p) {
        const double x = p[species1];
        return (((rateConstant / 6.0) * x) * (x - 1.0)) * (x - 2.0);
    }

    double rateConstant;
    int species1;
    int species2;
    int species3;
    int doubledSpecies;
    int singleSpecies;
    FormType form;
};

// The same propensity without a call or a branch, for the solvers' update
// loops: ((factor * f0) * f1) * f2 with f_q = x[index_q] * scale_q - offset_q.
// A reactant slot has scale 1 and offset 0, 1 or 2 (the molecules of its
// species already counted); an empty slot has scale 0 and offset -1, so its
// factor is exactly 1.  Every product and difference is the one the seven
// forms compute (x * 1 - 0 is x, a product times 1 is itself), so the value
// is the same double.  The populations must be finite (they are: solvers
// stop at the population limit).
struct MassActionTerm {
    double factor;
    std::int32_t index[3];
    double scale[3];
    double offset[3];

    double operator()(const double* x) const {
        const double f0 = x[index[0]] * scale[0] - offset[0];
        const double f1 = x[index[1]] * scale[1] - offset[1];
        const double f2 = x[index[2]] * scale[2] - offset[2];
        return ((factor * f0) * f1) * f2;
    }
};

// the term of a functor
template <typename PopulationVectorType>
MassActionTerm massActionTerm(const CustomSimplePropensity<PopulationVectorType>& f) {
    typedef CustomSimplePropensity<PopulationVectorType> F;
    MassActionTerm t;
    t.factor = f.rateConstant;
    int used = 0;
    auto slot = [&](int species, double offset) {
        t.index[used] = species;
        t.scale[used] = 1.0;
        t.offset[used] = offset;
        ++used;
    };
    if (f.form == &F::propensity1) {
        slot(f.species1, 0.0);
    } else if (f.form == &F::propensity2) {
        slot(f.species1, 0.0);
        slot(f.species2, 0.0);
    } else if (f.form == &F::propensity3) {
        slot(f.species1, 0.0);
        slot(f.species2, 0.0);
        slot(f.species3, 0.0);
    } else if (f.form == &F::propensity11) {
        t.factor = 0.5 * f.rateConstant;
        slot(f.species1, 0.0);
        slot(f.species1, 1.0);
    } else if (f.form == &F::propensity21) {
        t.factor = 0.5 * f.rateConstant;
        slot(f.doubledSpecies, 0.0);
        slot(f.doubledSpecies, 1.0);
        slot(f.singleSpecies, 0.0);
    } else if (f.form == &F::propensity111) {
        t.factor = f.rateConstant / 6.0;
        slot(f.species1, 0.0);
        slot(f.species1, 1.0);
        slot(f.species1, 2.0);
    }
    for (; used < 3; ++used) {
        t.index[used] = 0;
        t.scale[used] = 0.0;
        t.offset[used] = -1.0;
    }
    return t;
}

template <typename PopulationVectorType>
class CustomPropensitySet {
public:
    typedef CustomSimplePropensity<PopulationVectorType> PropensityType;

    // constant propensity k (a reaction without reactants)
    bool pushConstantPropensity(double k) {
        propensities.push_back(PropensityType(k, -1, -1, -1, -1, -1, &PropensityType::propensity0));
        return true;
    }

    // one reactant molecule of species a
    bool pushSimplePropensity(double k, int a) {
        propensities.push_back(PropensityType(k, a, -1, -1, -1, -1, &PropensityType::propensity1));
        return true;
    }

    // two reactant molecules
    bool pushSimplePropensity(double k, int a, int b) {
        propensities.push_back(PropensityType(
            k, a, b, -1, -1, -1, a == b ? &PropensityType::propensity11 : &PropensityType::propensity2));
        return true;
    }

    // three reactant molecules
    bool pushSimplePropensity(double k, int a, int b, int d) {
        if (a == b && b == d) {
            propensities.push_back(PropensityType(k, a, b, d, -1, -1, &PropensityType::propensity111));
        } else if (a == b) {
            propensities.push_back(PropensityType(k, a, b, d, a, d, &PropensityType::propensity21));
        } else if (a == d) {
            propensities.push_back(PropensityType(k, a, b, d, a, b, &PropensityType::propensity21));
        } else if (b == d) {
            propensities.push_back(PropensityType(k, a, b, d, b, a, &PropensityType::propensity21));
        } else {
            propensities.push_back(PropensityType(k, a, b, d, -1, -1, &PropensityType::propensity3));
        }
        return true;
    }

    std::size_t size() const { return propensities.size(); }

    // propensity of reaction j in the given state
    double operator()(std::size_t j, PopulationVectorType& population) { return propensities[j](population); }

    PropensityType& operator[](std::size_t j) { return propensities[j]; }
    const PropensityType& operator[](std::size_t j) const { return propensities[j]; }

    std::vector<PropensityType> propensities;
};

}  // namespace vexmora

#endif
