# Calls an internal test hook of the native library by name.  The hook's name
# comes first under a dotted name so that no hook argument can match it.
#
# The hooks exist only in an install made by the test command
# (tools/install-package.R compiles them in); elsewhere, e.g. under
# R CMD check, a test that needs them is skipped.
vx_hooks_available <- function() {
  !inherits(try(getNativeSymbolInfo("Vexmora2R_internalTest", PACKAGE = "Vexmora2R"), silent = TRUE), "try-error")
}

skip_without_hooks <- function() {
  if (!vx_hooks_available())
    testthat::skip("native test hooks not compiled in (install with tools/install-package.R to run this test)")
}

vx_hook <- function(.hook, ...) {
  skip_without_hooks()
  .Call("Vexmora2R_internalTest", .hook, list(...), PACKAGE = "Vexmora2R")
}
