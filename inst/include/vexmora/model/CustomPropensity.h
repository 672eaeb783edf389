// Mass-action propensity functors.  Every reaction of order 0 to 3 has one of
// seven forms; a CustomSimplePropensity stores the rate constant, the reactant
// species indices and a pointer to the form method, and a CustomPropensitySet
// holds one functor per reaction, contiguously, in reaction order.
#ifndef VEXMORA_MODEL_CUSTOMPROPENSITY_H
#define VEXMORA_MODEL_CUSTOMPROPENSITY_H

#include <cstddef>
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
