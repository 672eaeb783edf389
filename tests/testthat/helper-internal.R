# Calls an internal test hook of the native library by name.  The hook's name
# comes first under a dotted name so that no hook argument can match it.
vx_hook <- function(.hook, ...) .Call("Vexmora2R_internalTest", .hook, list(...), PACKAGE = "Vexmora2R")
