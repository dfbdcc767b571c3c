#!/usr/bin/env bash
# Builds everything five times (plain in build-test/, plain without the
# method libraries in build-nolibs/, with clang in build-clang/, with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, and with
# ThreadSanitizer in build-tsan/) and runs the whole test suite in each of
# the first four, with a short bounded run of the fuzz targets before the
# sanitizer builds. The ThreadSanitizer build runs the end-to-end tests that
# test, pipe and extract members (label "members") with eight threads; a
# data race fails the test it comes up in. Compiler warnings are errors in
# the plain builds. The build without the libraries runs the tests that pin
# the skips of the methods it lacks. Each build's time is printed after it.
# A passing build prints its summary only; a failing build or test prints in
# full. The whole output stays in build.log and test.log of each build.
# JOBS sets the parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
jobs=${JOBS:-$(nproc)}

# build DIR CMAKE-OPTIONS...: configure and build, quietly unless it fails.
build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  if ! { cmake -S . -B "$dir" -G Ninja "$@" && cmake --build "$dir" -j "$jobs"; } \
       >"$dir/build.log" 2>&1; then
    cat "$dir/build.log"
    echo "$dir: build failed" >&2
    exit 1
  fi
}

# run_tests DIR [VARIABLE=VALUE...] [-- CTEST-OPTIONS...]: the tests of a
# build; prints the output of each failed test and ctest's closing summary.
run_tests() {
  local dir=$1
  shift
  local variables=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    variables+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  local status=0
  (cd "$dir" && env "${variables[@]}" ctest --output-on-failure -j "$jobs" "$@") \
    >"$dir/test.log" 2>&1 || status=$?
  # Result lines with their test's output when it failed, then the summary
  # from the "tests passed" line on.
  awk '/^ *[0-9]+\/[0-9]+ Test +#/ { show = $0 !~ / Passed +[0-9.]+ sec$/ && $0 !~ /Skipped/ }
       /^ +Start +[0-9]+: / { show = 0 }
       /tests passed, [0-9]+ tests? failed out of/ { show = 1 }
       show' "$dir/test.log"
  if [ "$status" -ne 0 ]; then
    echo "$dir: tests failed (whole output in $dir/test.log)" >&2
    exit "$status"
  fi
}

echo "== plain build (build-test/)"
start=$SECONDS
build build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_WERROR=ON
run_tests build-test
echo "build-test: $((SECONDS - start)) s"

echo "== plain build without the method libraries (build-nolibs/)"
start=$SECONDS
build build-nolibs -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_WERROR=ON -DPELKO_BZIP2=OFF \
  -DPELKO_LZMA=OFF -DPELKO_ZSTD=OFF -DPELKO_AES=OFF
run_tests build-nolibs
echo "build-nolibs: $((SECONDS - start)) s"

# The same sources through clang, its warnings errors as gcc's are above.
echo "== clang build (build-clang/)"
start=$SECONDS
build build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
run_tests build-clang
echo "build-clang: $((SECONDS - start)) s"

if [ -x fuzz/smoke.sh ]; then
  echo "== fuzz smoke run (build-fuzz/)"
  JOBS=$jobs fuzz/smoke.sh
fi

# Leaks fail a test as well; lsan.supp names what the program keeps on
# purpose until it ends.
echo "== sanitizer build (build-asan/)"
start=$SECONDS
build build-asan -DCMAKE_BUILD_TYPE=Debug -DPELKO_SANITIZE=ON
run_tests build-asan ASAN_OPTIONS=detect_leaks=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1
echo "build-asan: $((SECONDS - start)) s"

# ThreadSanitizer: the modes that work on several members at once, with more
# threads than CI's cores. halt_on_error ends the run at the first race with
# a status of its own, so that the test fails whatever it checks.
echo "== thread sanitizer build (build-tsan/)"
start=$SECONDS
build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_TSAN=ON
run_tests build-tsan PELKO_THREADS=8 \
  TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1 -- -L members
echo "build-tsan: $((SECONDS - start)) s"
