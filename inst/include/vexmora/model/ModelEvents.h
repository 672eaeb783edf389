// Events and observables of a model, compiled by the expression compiler.
//
// An event has a trigger (an expression over species, parameters and the time
// t, true when not 0), assignments (target = expression) and a flag that ends
// the realization.  It is triggered when its trigger goes from false to true.
// Its initial value is the trigger's value taken before the start: with true,
// a trigger already true at the start does not fire then; with false it does.
//
// A triggered event executes (its assignments are stored, a terminating one
// ends the realization) at once, or after its delay (an expression evaluated
// at the trigger, which may draw).  A delayed event with
// valuesFromTriggerTime computes its assigned values at the trigger, else at
// its execution.  A delayed event that is not persistent is cancelled when
// its trigger turns false before it executes.  When several executions are
// due at one instant the one of highest priority (an expression evaluated
// then) goes first; ties go by the order of triggering, then the listing.
//
// Parameters that events assign live in the state as extra entries after the
// species ("parameter slots"), so that propensities, triggers and
// observables read their current values; only the species before them are
// recorded.  Observables are expressions evaluated at every output time and
// recorded after the species.
//
// Random draws: a parameter whose value draws (or reads a drawn parameter) is
// a parameter slot drawn at the start of every realization, after the fixed
// slots and in the order of its references (drawOrder); an initial population
// that draws is drawn after them.  Event assignments may draw at each firing.
// Every draw comes from the realization's own draw stream (see EventSteps).
#ifndef VEXMORA_MODEL_MODELEVENTS_H
#define VEXMORA_MODEL_MODELEVENTS_H

#include <cstddef>
#include <string>
#include <vector>

#include "vexmora/model/Expression.h"

namespace vexmora {

struct EventAssignment {
    std::size_t target;  // index in the state: a species, or a parameter slot
    Expression value;
};

struct ModelEvent {
    std::string name;
    Expression trigger;
    std::vector<EventAssignment> assignments;
    bool terminate = false;
    bool initialValue = true;
    Expression delay;     // an empty program: none
    Expression priority;  // an empty program: none
    bool valuesFromTriggerTime = true;
    bool persistent = true;

    bool delayed() const { return !delay.program.empty(); }
    bool prioritised() const { return !priority.program.empty(); }
};

struct ModelEvents {
    std::vector<ModelEvent> events;
    std::vector<Expression> observables;
    std::vector<std::string> stateNames;  // species, then parameter slots
    std::size_t recordedSpecies = 0;      // state entries before the parameter slots
    std::vector<double> slotValues;       // initial values of the parameter slots
    // per parameter slot: the text drawn at the start of a realization (an
    // empty program where the slot takes its value from slotValues)
    std::vector<Expression> slotDraws;
    std::vector<std::size_t> drawOrder;   // the drawn slots, each after the slots it reads
    struct PopulationDraw {
        std::size_t species;
        Expression value;
    };
    std::vector<PopulationDraw> populationDraws;
    bool draws = false;  // anything draws: a slot, a population or an assignment
    // per state entry (or empty): it holds a real value, not a count (the
    // variable of a rate rule), so an assignment to it need only be finite
    std::vector<char> realEntries;

    bool isReal(std::size_t s) const { return s < realEntries.size() && realEntries[s] != 0; }

    bool anyTimeTrigger() const {
        for (const ModelEvent& e : events)
            if (e.trigger.readsTime) return true;
        return false;
    }
    bool anyPriority() const {
        for (const ModelEvent& e : events)
            if (e.prioritised()) return true;
        return false;
    }
    bool anyDelay() const {
        for (const ModelEvent& e : events)
            if (e.delayed()) return true;
        return false;
    }
    // values recorded per output time: the species, then the observables
    std::size_t recordedWidth() const { return recordedSpecies + observables.size(); }
};

}  // namespace vexmora

#endif
