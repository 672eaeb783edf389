// Debug information without the tracking of variables' assignments: with
// R's usual flags (-g -O2) GCC spent about a sixth to a quarter of this
// unit's compile annotating every assignment for the debugger (the
// variable-tracking passes), and over a third of the object was their debug
// information.  Switched off here, before anything is declared, so that
// every function of the unit is compiled without it.  The optimisation level
// stays R's (the event loops execute the same number of instructions within
// a few tenths of a percent); line tables and backtraces stay, a debugger
// shows fewer local variables of optimised functions.  Other compilers see
// nothing.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__INTEL_COMPILER)
#pragma GCC optimize("no-var-tracking-assignments")
#endif
// The package's native code as one translation unit.  The routines below
// share most of what they compile: Rcpp, the readers of the host's model,
// the model and expression compilers, the mass-action models and the
// solvers.  Compiled file by file, every unit generated that shared code
// again (most of an install's time went there); included here, it is
// generated once.  Each file still compiles on its own, and keeps to its own
// names (helpers in an anonymous namespace must not clash across files).
//
// A new file of routines under binding/ is included here; the test hooks
// (testhooks/) stay units of their own, compiled only for the package's
// tests.
#include "init.cpp"
#include "binding/combine_routines.cpp"
#include "binding/expression_routines.cpp"
#include "binding/model_routines.cpp"
#include "binding/read_interface.cpp"
#include "binding/run_controls.cpp"
#include "binding/run_routines.cpp"
#include "binding/sbml_routines.cpp"
#include "binding/sbml_write_routines.cpp"
#include "binding/ssa_interface.cpp"
#include "binding/tau_interface.cpp"
#include "binding/write_interface.cpp"
