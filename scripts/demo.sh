#!/usr/bin/env bash
# Builds pelko as the documented install does (Release, without the tests,
# in build/) and runs it on the bundled demo archive: list, test, and extract
# into a temporary directory that is removed at the end. It installs only
# what the build needs, none of the test tools.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh --demo
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_TESTS=OFF >/dev/null
cmake --build build
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "== pelko -v demo/demo.zip"; build/pelko -v demo/demo.zip
echo "== pelko -t demo/demo.zip"; build/pelko -t demo/demo.zip
echo "== pelko demo/demo.zip -d $out"; build/pelko demo/demo.zip -d "$out"
echo "== extracted into $out:"; find "$out" -type f | sort
