# Runs the test suite with every call from the package's library (and
# Rcpp's) into R's library watched: a call made on any thread other than R's
# main thread is logged with its stack.  R is single-threaded, so no such
# call may ever happen (OpenMP workers must not allocate, print, protect or
# raise R errors).  Linux on x86-64 only.
#
#   Rscript tools/thread-check.R [filter]
#
# Uses the build that tools/run-tests.R installs into build/lib (run it
# first).  The watcher is a small preloaded library with one trampoline per
# R function the two libraries import; it passes every call on unchanged.
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(".")
lib <- file.path(root, "build", "lib")
filter <- if (length(args) > 0L) args[1L] else "."
out <- file.path(root, "build", "thread-check")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
if (Sys.info()[["sysname"]] != "Linux" || R.version$arch != "x86_64") stop("thread-check: Linux on x86-64 only")

so <- file.path(lib, "Vexmora2R", "libs", "Vexmora2R.so")
rcpp <- file.path(find.package("Rcpp"), "libs", "Rcpp.so")
libR <- file.path(R.home("lib"), "libR.so")
symbols <- function(file, flag) {
  lines <- system2("nm", c("-D", flag, shQuote(file)), stdout = TRUE)
  fields <- strsplit(trimws(lines), "[[:space:]]+")
  sub("@.*$", "", vapply(fields, function(f) f[length(f)], ""))
}
defined <- system2("nm", c("-D", "--defined-only", shQuote(libR)), stdout = TRUE)
functions <- sub("^.* [TW] ", "", grep(" [TW] ", defined, value = TRUE))
imported <- unique(c(symbols(so, "--undefined-only"), symbols(rcpp, "--undefined-only")))
# routines that run only while a library is loaded
watched <- setdiff(intersect(imported, functions),
                   c("R_registerRoutines", "R_useDynamicSymbols", "R_RegisterCCallable", "R_GetCCallable"))

trampoline <- function(i, name) sprintf('
__attribute__((used)) static const char name_%1$s[] = "%1$s";
__attribute__((used)) static void* real_%1$s;
__attribute__((constructor)) static void resolve_%1$s(void) { real_%1$s = dlsym(RTLD_NEXT, "%1$s"); }
__attribute__((naked)) void %1$s(void) {
  __asm__ volatile(
    "push %%rdi\\n push %%rsi\\n push %%rdx\\n push %%rcx\\n push %%r8\\n push %%r9\\n push %%rax\\n sub $128, %%rsp\\n"
    "movdqu %%xmm0, 0(%%rsp)\\n movdqu %%xmm1, 16(%%rsp)\\n movdqu %%xmm2, 32(%%rsp)\\n movdqu %%xmm3, 48(%%rsp)\\n"
    "movdqu %%xmm4, 64(%%rsp)\\n movdqu %%xmm5, 80(%%rsp)\\n movdqu %%xmm6, 96(%%rsp)\\n movdqu %%xmm7, 112(%%rsp)\\n"
    "mov $%2$d, %%edi\\n lea name_%1$s(%%rip), %%rsi\\n call watch_call@PLT\\n"
    "movdqu 0(%%rsp), %%xmm0\\n movdqu 16(%%rsp), %%xmm1\\n movdqu 32(%%rsp), %%xmm2\\n movdqu 48(%%rsp), %%xmm3\\n"
    "movdqu 64(%%rsp), %%xmm4\\n movdqu 80(%%rsp), %%xmm5\\n movdqu 96(%%rsp), %%xmm6\\n movdqu 112(%%rsp), %%xmm7\\n"
    "add $128, %%rsp\\n pop %%rax\\n pop %%r9\\n pop %%r8\\n pop %%rcx\\n pop %%rdx\\n pop %%rsi\\n pop %%rdi\\n"
    "jmp *real_%1$s(%%rip)\\n");
}', name, i)
header <- sprintf('#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
static pthread_t mainThread;
static int logFile = 2;
static volatile int reported[%d];
__attribute__((constructor)) static void start(void) {
  mainThread = pthread_self();
  const char* path = getenv("THREAD_CHECK_LOG");
  if (path != NULL) logFile = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (logFile < 0) logFile = 2;
}
/* the first three calls of each function off the main thread, with stacks */
void watch_call(int id, const char* name) {
  if (pthread_equal(pthread_self(), mainThread)) return;
  if (__sync_fetch_and_add(&reported[id], 1) >= 3) return;
  char line[256];
  int n = snprintf(line, sizeof line, "THREAD CHECK (pid %%d): %%s called off the main thread\\n", (int)getpid(), name);
  if (write(logFile, line, (size_t)n) < 0) return;
  void* frames[40];
  backtrace_symbols_fd(frames, backtrace(frames, 40), logFile);
}
', length(watched))
source_file <- file.path(out, "watch.c")
writeLines(c(header, vapply(seq_along(watched), function(i) trampoline(i - 1L, watched[i]), "")), source_file)
cc <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"), stdout = TRUE)
shim <- file.path(out, "watch.so")
status <- system(paste(cc, "-O1 -shared -fPIC -o", shQuote(shim), shQuote(source_file), "-ldl -lpthread"))
if (status != 0) stop("thread-check: the watcher did not compile")

log <- file.path(out, "calls.log")
unlink(log)
cat(sprintf("thread-check: %d R functions watched; running the tests\n", length(watched)))
script <- sprintf('.libPaths(c(%s, .libPaths())); library(testthat)
res <- test_dir(%s, package = "Vexmora2R", load_package = "installed", filter = %s,
                reporter = SummaryReporter$new(show_praise = FALSE), stop_on_failure = FALSE)
r <- as.data.frame(res)
cat(sprintf("\\n%%d passed, %%d failed, %%d skipped\\n", sum(r$passed), sum(r$failed) + sum(r$error), sum(r$skipped)))',
  deparse(lib), deparse(file.path(root, "tests", "testthat")), deparse(filter))
status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(script)),
                  env = c(paste0("LD_PRELOAD=", shim), paste0("THREAD_CHECK_LOG=", log)))
calls <- if (file.exists(log)) readLines(log) else character(0)
offenders <- unique(grep("^THREAD CHECK", calls, value = TRUE))
if (length(offenders) > 0L) {
  cat("thread-check: R called off the main thread (stacks in ", log, "):\n", sep = "")
  writeLines(offenders)
  quit(status = 1L)
}
cat("thread-check: no call into R off the main thread\n")
quit(status = if (status == 0L) 0L else 1L)
