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
class CustomPropensity {
public:
    typedef double (*PropensityFunctionType)(PopulationVectorType&);

    CustomPropensity() : PropensityFunction(nullptr) {}
    explicit CustomPropensity(PropensityFunctionType function) : PropensityFunction(function) {}

    virtual double operator()(PopulationVectorType& population) { return PropensityFunction(population); }
    virtual ~CustomPropensity() {}

    PropensityFunctionType PropensityFunction;
};

template <typename PopulationVectorType>
class CustomSimplePropensity : public CustomPropensity<PopulationVectorType> {
public:
    typedef double (CustomSimplePropensity::*FormType)(PopulationVectorType&);

    CustomSimplePropensity()
        : RateConstant(0.0), Species1(-1), Species2(-1), Species3(-1), DoubledSpecies(-1), SingleSpecies(-1),
          Form(&CustomSimplePropensity::propensity0) {}

    CustomSimplePropensity(double rateConstant, int species1, int species2, int species3, int doubledSpecies,
                           int singleSpecies, FormType form)
        : RateConstant(rateConstant), Species1(species1), Species2(species2), Species3(species3),
          DoubledSpecies(doubledSpecies), SingleSpecies(singleSpecies), Form(form) {}

    virtual double operator()(PopulationVectorType& population) { return (this->*Form)(population); }
    virtual ~CustomSimplePropensity() {}

    // the seven mass-action forms; products are evaluated left to right
    double propensity0(PopulationVectorType&) { return RateConstant; }
    double propensity1(PopulationVectorType& p) { return RateConstant * p[Species1]; }
    double propensity2(PopulationVectorType& p) { return (RateConstant * p[Species1]) * p[Species2]; }
    double propensity3(PopulationVectorType& p) {
        return ((RateConstant * p[Species1]) * p[Species2]) * p[Species3];
    }
    double propensity11(PopulationVectorType& p) {
        const double x = p[Species1];
        return ((0.5 * RateConstant) * x) * (x - 1.0);
    }
    double propensity21(PopulationVectorType& p) {
        const double x = p[DoubledSpecies];
        const double y = p[SingleSpecies];
        return (((0.5 * RateConstant) * x) * (x - 1.0)) * y;
    }
    double propensity111(PopulationVectorType& p) {
        const double x = p[Species1];
        return (((RateConstant / 6.0) * x) * (x - 1.0)) * (x - 2.0);
    }

    double RateConstant;
    int Species1;
    int Species2;
    int Species3;
    int DoubledSpecies;
    int SingleSpecies;
    FormType Form;
};

template <typename PopulationVectorType>
class CustomPropensitySet {
public:
    typedef CustomSimplePropensity<PopulationVectorType> PropensityType;

    // constant propensity k (a reaction without reactants)
    bool pushConstantPropensity(double k) {
        Propensities.push_back(PropensityType(k, -1, -1, -1, -1, -1, &PropensityType::propensity0));
        return true;
    }

    // one reactant molecule of species a
    bool pushSimplePropensity(double k, int a) {
        Propensities.push_back(PropensityType(k, a, -1, -1, -1, -1, &PropensityType::propensity1));
        return true;
    }

    // two reactant molecules
    bool pushSimplePropensity(double k, int a, int b) {
        Propensities.push_back(PropensityType(
            k, a, b, -1, -1, -1, a == b ? &PropensityType::propensity11 : &PropensityType::propensity2));
        return true;
    }

    // three reactant molecules
    bool pushSimplePropensity(double k, int a, int b, int d) {
        if (a == b && b == d) {
            Propensities.push_back(PropensityType(k, a, b, d, -1, -1, &PropensityType::propensity111));
        } else if (a == b) {
            Propensities.push_back(PropensityType(k, a, b, d, a, d, &PropensityType::propensity21));
        } else if (a == d) {
            Propensities.push_back(PropensityType(k, a, b, d, a, b, &PropensityType::propensity21));
        } else if (b == d) {
            Propensities.push_back(PropensityType(k, a, b, d, b, a, &PropensityType::propensity21));
        } else {
            Propensities.push_back(PropensityType(k, a, b, d, -1, -1, &PropensityType::propensity3));
        }
        return true;
    }

    std::size_t size() const { return Propensities.size(); }

    // propensity of reaction j in the given state
    double operator()(std::size_t j, PopulationVectorType& population) { return Propensities[j](population); }

    PropensityType& operator[](std::size_t j) { return Propensities[j]; }
    const PropensityType& operator[](std::size_t j) const { return Propensities[j]; }

    std::vector<PropensityType> Propensities;
};

}  // namespace vexmora

#endif
