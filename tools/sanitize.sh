#!/bin/sh
# Builds a copy of the package with AddressSanitizer and UndefinedBehavior-
# Sanitizer (gcc's -fsanitize=address,undefined) into build/sanitize/lib and
# runs the package's test suite against it.  R itself is not built with the
# sanitizers, so the R processes (this one and every R process the tests
# start, which inherit the environment) run with the sanitizer runtimes
# preloaded.
#
#   sh tools/sanitize.sh [filter]      # filter: a regex over test file names
#
# Leak detection is off (R keeps much of its memory to the end on purpose).
# Every report goes to build/sanitize/logs/<kind>.<pid>; the script ends
# with the test summary and the list of reports found, and exits non-zero
# when a test failed or a sanitizer reported anything.  Slow: the build takes
# several minutes, the suite runs two to four times as long as usual.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/sanitize"
lib="$out/lib"
logs="$out/logs"
mkdir -p "$lib" "$logs"
rm -f "$logs"/*

CC=${CC:-gcc}
asan=$($CC -print-file-name=libasan.so)
ubsan=$($CC -print-file-name=libubsan.so)
for so in "$asan" "$ubsan"; do
  if [ ! -e "$so" ]; then
    echo "sanitize: $so not found; install the compiler's sanitizer runtimes (e.g. libasan8, libubsan1)" >&2
    exit 2
  fi
done

flags="-fsanitize=address,undefined -fno-omit-frame-pointer -g -O1"
makevars="$out/Makevars"
cat > "$makevars" <<EOF
CFLAGS += $flags
CXXFLAGS += $flags
CXX11FLAGS += $flags
CXX14FLAGS += $flags
CXX17FLAGS += $flags
LDFLAGS += -fsanitize=address,undefined
EOF

# built from a copy of the sources, so that the checkout's own build is not
# disturbed
echo "sanitize: building into $lib"
src="$out/src"
rm -rf "$src"
mkdir -p "$src"
(cd "$root" && tar cf - --exclude=./build --exclude=./.git --exclude='*.o' --exclude='*.so' .) | (cd "$src" && tar xf -)
R_MAKEVARS_USER="$makevars" VEXMORA_TEST_HOOKS=yes MAKEFLAGS=${MAKEFLAGS:--j3} \
  R CMD INSTALL --preclean --no-test-load --library="$lib" "$src" > "$out/install.log" 2>&1
status=$?
if [ $status -ne 0 ]; then
  tail -n 40 "$out/install.log" >&2
  echo "sanitize: the build failed (see $out/install.log)" >&2
  exit 2
fi
filter=${1:-}
export LD_PRELOAD="$asan $ubsan"
export ASAN_OPTIONS="detect_leaks=0:log_path=$logs/asan:allow_user_segv_handler=1:handle_segv=0"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$logs/ubsan"
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
export VEXMORA_SANITIZED=yes
cd "$root"
Rscript -e '
  args <- commandArgs(trailingOnly = TRUE)
  .libPaths(c(args[1L], .libPaths()))
  filter <- if (length(args) > 1L && nzchar(args[2L])) args[2L] else NULL
  library(testthat)
  result <- test_dir("tests/testthat", package = "Vexmora2R", load_package = "installed", filter = filter,
                     reporter = ProgressReporter$new(show_praise = FALSE), stop_on_failure = FALSE)
  df <- as.data.frame(result)
  failed <- sum(df$failed) + sum(df$error)
  cat(sprintf("\n%d passed, %d failed, %d skipped\n", sum(df$passed), failed, sum(df$skipped)))
  quit(status = if (failed > 0L) 1L else 0L)
' "$lib" "$filter" > "$out/tests.log" 2>&1
tests=$?
tail -n 30 "$out/tests.log"
reports=$(ls "$logs" 2>/dev/null)
if [ -n "$reports" ]; then
  echo "sanitize: sanitizer reports in $logs:"
  for f in "$logs"/*; do
    echo "== $f"
    grep -E "ERROR: AddressSanitizer|runtime error" "$f" | head -n 5
  done
  exit 1
fi
echo "sanitize: no sanitizer report"
exit $tests
