// The events and observables of a host model list: its element "events", a
// list of
//   state_names, recorded      the species (and after them the parameter
//                              slots), and how many of them are species
//   slot_values                initial values of the parameter slots
//   parameter_names, parameter_values   the other parameters, as numbers
//   names, triggers, terminate, initial  one entry per event
//   assign_event, assign_target, assign_value   one entry per assignment
//                              (event and state index 1-based)
//   observables                one text per observable
//   delays, priorities (optional)  per event, its delay and priority texts
//                              ("" for none)
//   trigger_values, persistent (optional)  per event, whether a delayed
//                              event computes its values at the trigger, and
//                              whether it executes when its trigger has
//                              turned false
//   slot_draws (optional)      per parameter slot, the text drawn at the
//                              start of each realization ("" for none)
//   population_draws (optional) per species, its drawn initial population
//                              ("" for none)
// Every text was checked when the model was built; a text that fails here
// still stops the run with its message.
#ifndef VEXMORA_BINDING_EVENTREADER_H
#define VEXMORA_BINDING_EVENTREADER_H

#include <Rcpp.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "vexmora/model/Expression.h"
#include "vexmora/model/ModelEvents.h"
#include "vexmora/platform/Console.h"

namespace vexmora {
namespace binding {

inline bool hasEvents(const Rcpp::List& model) {
    if (!model.containsElementNamed("events")) return false;
    return !Rf_isNull(model["events"]);
}

inline ModelEvents readModelEvents(const Rcpp::List& model, const char* caller) {
    Rcpp::List x = Rcpp::as<Rcpp::List>(model["events"]);
    ModelEvents out;
    out.stateNames = Rcpp::as<std::vector<std::string> >(x["state_names"]);
    out.recordedSpecies = static_cast<std::size_t>(Rcpp::as<int>(x["recorded"]));
    out.slotValues = Rcpp::as<std::vector<double> >(x["slot_values"]);
    const std::vector<std::string> parameterNames = Rcpp::as<std::vector<std::string> >(x["parameter_names"]);
    const std::vector<double> parameterValues = Rcpp::as<std::vector<double> >(x["parameter_values"]);
    if (out.recordedSpecies + out.slotValues.size() != out.stateNames.size() ||
        parameterNames.size() != parameterValues.size()) {
        console() << "Vexmora ERROR (" << caller << "): the events' state does not match the model\n";
        fatal(ErrorKind::model);
    }
    std::unordered_map<std::string, int> species;
    std::unordered_map<std::string, double> parameters;
    for (std::size_t i = 0; i < out.stateNames.size(); ++i) species.emplace(out.stateNames[i], static_cast<int>(i));
    for (std::size_t i = 0; i < parameterNames.size(); ++i) parameters.emplace(parameterNames[i], parameterValues[i]);
    auto resolve = [&](const std::string& name) {
        auto s = species.find(name);
        if (s != species.end()) return ExpressionSymbol::species(s->second);
        auto p = parameters.find(name);
        if (p != parameters.end()) return ExpressionSymbol::parameter(p->second);
        if (name == "t") return ExpressionSymbol::time();
        return ExpressionSymbol::unknown();
    };
    auto compile = [&](const std::string& text, Expression& e, bool draws = false) {
        ExpressionError error;
        ExpressionOptions options;
        options.draws = draws;
        if (!compileExpression(text, resolve, e, error, options)) {
            console() << "Vexmora ERROR (" << caller << "): \"" << text << "\": " << error.message << "\n";
            fatal(ErrorKind::model);
        }
    };
    const std::vector<std::string> names = Rcpp::as<std::vector<std::string> >(x["names"]);
    const std::vector<std::string> triggers = Rcpp::as<std::vector<std::string> >(x["triggers"]);
    const std::vector<int> terminate = Rcpp::as<std::vector<int> >(x["terminate"]);
    const std::vector<int> initial = Rcpp::as<std::vector<int> >(x["initial"]);
    out.events.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        ModelEvent& e = out.events[i];
        e.name = names[i];
        compile(triggers[i], e.trigger);
        e.terminate = terminate[i] != 0;
        e.initialValue = initial[i] != 0;
    }
    auto texts = [&](const char* field) {
        std::vector<std::string> v;
        if (x.containsElementNamed(field)) v = Rcpp::as<std::vector<std::string> >(x[field]);
        v.resize(names.size());
        return v;
    };
    auto flags = [&](const char* field) {
        std::vector<int> v;
        if (x.containsElementNamed(field)) v = Rcpp::as<std::vector<int> >(x[field]);
        v.resize(names.size(), 1);
        return v;
    };
    const std::vector<std::string> delays = texts("delays"), priorities = texts("priorities");
    const std::vector<int> triggerValues = flags("trigger_values"), persistent = flags("persistent");
    for (std::size_t i = 0; i < names.size(); ++i) {
        ModelEvent& e = out.events[i];
        if (!delays[i].empty()) {
            compile(delays[i], e.delay, true);
            if (e.delay.draws) out.draws = true;
        }
        if (!priorities[i].empty()) compile(priorities[i], e.priority);
        e.valuesFromTriggerTime = triggerValues[i] != 0;
        e.persistent = persistent[i] != 0;
    }
    const std::vector<int> assignEvent = Rcpp::as<std::vector<int> >(x["assign_event"]);
    const std::vector<int> assignTarget = Rcpp::as<std::vector<int> >(x["assign_target"]);
    const std::vector<std::string> assignValue = Rcpp::as<std::vector<std::string> >(x["assign_value"]);
    for (std::size_t k = 0; k < assignEvent.size(); ++k) {
        const int ev = assignEvent[k] - 1, target = assignTarget[k] - 1;
        if (ev < 0 || static_cast<std::size_t>(ev) >= out.events.size() || target < 0 ||
            static_cast<std::size_t>(target) >= out.stateNames.size()) {
            console() << "Vexmora ERROR (" << caller << "): an event assignment has no valid target\n";
            fatal(ErrorKind::model);
        }
        EventAssignment a;
        a.target = static_cast<std::size_t>(target);
        compile(assignValue[k], a.value, true);
        if (a.value.draws) out.draws = true;
        out.events[static_cast<std::size_t>(ev)].assignments.push_back(a);
    }
    const std::vector<std::string> observables = Rcpp::as<std::vector<std::string> >(x["observables"]);
    out.observables.resize(observables.size());
    for (std::size_t o = 0; o < observables.size(); ++o) compile(observables[o], out.observables[o]);

    const std::size_t S = out.recordedSpecies, slots = out.slotValues.size();
    out.slotDraws.resize(slots);
    if (x.containsElementNamed("slot_draws")) {
        const std::vector<std::string> texts = Rcpp::as<std::vector<std::string> >(x["slot_draws"]);
        std::vector<std::size_t> drawnSlots;
        for (std::size_t k = 0; k < slots && k < texts.size(); ++k) {
            if (texts[k].empty()) continue;
            compile(texts[k], out.slotDraws[k], true);
            drawnSlots.push_back(k);
        }
        // each drawn slot after the drawn slots it reads (the model has no
        // loops of references: they were refused when it was built)
        std::vector<char> placed(slots, 0);
        while (out.drawOrder.size() < drawnSlots.size()) {
            const std::size_t before = out.drawOrder.size();
            for (std::size_t k : drawnSlots) {
                if (placed[k]) continue;
                bool ready = true;
                for (int s : out.slotDraws[k].species) {
                    const std::size_t r = static_cast<std::size_t>(s);
                    if (r >= S && r - S != k && !out.slotDraws[r - S].program.empty() && !placed[r - S]) ready = false;
                }
                if (!ready) continue;
                placed[k] = 1;
                out.drawOrder.push_back(k);
            }
            if (out.drawOrder.size() == before) {
                console() << "Vexmora ERROR (" << caller << "): drawn parameters refer to each other in a loop\n";
                fatal(ErrorKind::model);
            }
        }
        if (!drawnSlots.empty()) out.draws = true;
    }
    if (x.containsElementNamed("population_draws")) {
        const std::vector<std::string> texts = Rcpp::as<std::vector<std::string> >(x["population_draws"]);
        for (std::size_t s = 0; s < S && s < texts.size(); ++s) {
            if (texts[s].empty()) continue;
            ModelEvents::PopulationDraw d;
            d.species = s;
            compile(texts[s], d.value, true);
            out.populationDraws.push_back(d);
            out.draws = true;
        }
    }
    return out;
}

}  // namespace binding
}  // namespace vexmora

#endif
