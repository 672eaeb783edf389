// Delayed reactions of a model, compiled by the expression compiler.
//
// A delayed reaction changes the state twice: when it fires, the species it
// uses up (its net decreases) leave; after its delay, the species it makes
// (its net increases) arrive.  A species that is both a reactant and a
// product changes only by its net amount, so G -> G + M leaves G in place
// (the "non-consuming" case) while A -> B takes A at once and gives B later.
//
// The model's stoichiometry holds the immediate part of each delayed
// reaction and one more product: a firing counter, a state entry after the
// species (and after the parameter slots of the events) that counts its
// firings and that nothing reads.  The steps around the solver
// (solvers/DelayLoop.h) see a firing as a change of its counter, so that every
// solver, exact or leaping, runs delayed reactions without knowing of them.
//
// The delay is an expression over the state (species, parameter slots),
// parameters and the time, evaluated just after each firing; it may draw
// random numbers (rgamma(2, 0.5), 5 + rexp(1)) from the realization's own
// draw stream.
#ifndef VEXMORA_MODEL_MODELDELAYS_H
#define VEXMORA_MODEL_MODELDELAYS_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "vexmora/model/Expression.h"

namespace vexmora {

struct DelayedReaction {
    std::string name;     // the reaction's name, for messages
    std::size_t counter;  // state index of its firing counter
    Expression delay;
    // the change at completion: (state index, amount), amounts positive
    std::vector<std::pair<std::size_t, double> > products;
};

struct ModelDelays {
    std::vector<DelayedReaction> reactions;
    bool empty() const { return reactions.empty(); }
};

}  // namespace vexmora

#endif
