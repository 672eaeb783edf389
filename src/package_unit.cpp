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
