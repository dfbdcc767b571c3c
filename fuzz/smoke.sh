#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build directory and runs
# each one for a few seconds from the seed corpora. Any finding (a crash,
# a sanitizer report, a leak, a timeout) fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
seconds=${FUZZ_SECONDS:-12}

# The build is quiet; its output is shown when it fails.
mkdir -p "$build"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_FUZZ=ON -DPELKO_TESTS=OFF \
         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ &&
       cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz_inflate fuzz_inflate_generated fuzz_explode fuzz_unshrink fuzz_archive
     } >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi

seeds="$build/fuzz-seeds"
python3 fuzz/make_seeds.py "$seeds"

status=0
for target in inflate inflate_generated explode unshrink archive; do
  work="$build/fuzz-run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  if ! (cd "$work" && TMPDIR="$PWD" ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        "../../fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 corpus "../../fuzz-seeds/$target" \
        >"../$target.log" 2>&1); then
    echo "fuzz_$target: FINDING (see $work/../$target.log)"
    tail -n 40 "$work/../$target.log"
    status=1
  else
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/../$target.log")
    echo "fuzz_$target: $seconds s, ${runs:-?} inputs"
  fi
done
exit $status
