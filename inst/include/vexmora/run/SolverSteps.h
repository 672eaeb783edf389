// A solver's steps behind one interface: what the event steps and the delay
// steps (solvers/EventLoop.h, solvers/DelayLoop.h) ask of the solver they
// wrap, as virtual functions.  The steps around a solver are then compiled
// once for every exact method and once for every leaping method, not once
// per solver type, model kind and stoichiometry; a model with events pays
// one indirect call per step for it, a model without runs its solver's own
// loop and never comes here.  The delay steps are put behind the interface
// as well (a model with delays pays a second indirect call per step), so the
// event steps are compiled once per kind of step, with or without delays.
//
// SolverSteps<Leaping> is the interface (an exact solver's time() is that of
// its next reaction, a leaping solver's that of its state; the poll mask is
// the one of its kind); StepsOf<Solver, Leaping> forwards to a solver, which
// outlives it.  engine()() gives the solver's engine's next output, widened
// to 64 bits, as the solver's own engine would give it.
#ifndef VEXMORA_RUN_SOLVERSTEPS_H
#define VEXMORA_RUN_SOLVERSTEPS_H

#include <cstdint>

#include "vexmora/model/ModelTypes.h"
#include "vexmora/platform/Interrupts.h"

namespace vexmora {

template <bool Leaping>
class SolverSteps {
public:
    static constexpr unsigned int interruptPollMask = Leaping ? InterruptPoll::everyStep : InterruptPoll::everyEvents;

    // the solver's engine, as the steps around it draw from it
    class Engine {
    public:
        explicit Engine(SolverSteps& steps) : steps(steps) {}
        std::uint64_t operator()() { return steps.drawWord(); }

    private:
        SolverSteps& steps;
    };

    SolverSteps(const SolverSteps&) = delete;
    SolverSteps& operator=(const SolverSteps&) = delete;
    virtual ~SolverSteps() = default;

    virtual bool validate(double startTime, double endTime) = 0;
    virtual PopulationVector& initialState() = 0;
    virtual const PopulationVector& population() const = 0;
    virtual double time() const = 0;
    virtual void startRealization(double startTime) = 0;
    virtual void restartFrom(double time, const PopulationVector& state) = 0;
    virtual void step(double stopTime) = 0;
    // leaping: whether the next step is an exact reaction already drawn
    virtual bool reactionDrawn() const = 0;
    Engine& engine() { return engineHandle; }

protected:
    SolverSteps() : engineHandle(*this) {}
    virtual std::uint64_t drawWord() = 0;

private:
    Engine engineHandle;
};

template <typename SolverType, bool Leaping>
class StepsOf final : public SolverSteps<Leaping> {
public:
    explicit StepsOf(SolverType& solver) : solver(solver) {}

    bool validate(double startTime, double endTime) override { return solver.validate(startTime, endTime); }
    PopulationVector& initialState() override { return solver.initialState(); }
    const PopulationVector& population() const override { return solver.population(); }
    double time() const override { return solver.time(); }
    void startRealization(double startTime) override { solver.startRealization(startTime); }
    void restartFrom(double time, const PopulationVector& state) override { solver.restartFrom(time, state); }
    void step(double stopTime) override { solver.step(stopTime); }
    bool reactionDrawn() const override {
        if constexpr (Leaping) return solver.reactionDrawn();
        else return false;
    }

private:
    std::uint64_t drawWord() override { return static_cast<std::uint64_t>(solver.engine()()); }

    SolverType& solver;
};

}  // namespace vexmora

#endif
