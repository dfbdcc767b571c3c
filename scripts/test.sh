#!/usr/bin/env bash
# Builds everything four times (plain in build-test/, plain without the
# method libraries in build-nolibs/, with clang in build-clang/, and with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/) and runs
# the whole test suite in each build, with a short bounded run of the fuzz
# targets before the last. Compiler warnings are errors in the plain builds.
# The build without the libraries runs the tests that pin the skips of the
# methods it lacks. Each build's time is printed after it.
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

# run_tests DIR [VARIABLE=VALUE...]: the tests of a build; prints the output
# of each failed test and ctest's closing summary.
run_tests() {
  local dir=$1
  shift
  local status=0
  (cd "$dir" && env "$@" ctest --output-on-failure -j "$jobs") >"$dir/test.log" 2>&1 || status=$?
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
