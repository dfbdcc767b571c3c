#!/usr/bin/env bash
# Builds pelko (Release, in build-release/) and runs it on the bundled demo
# archive: list, test, and extract into a temporary directory that is
# removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_TESTS=OFF >/dev/null
cmake --build build-release
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "== pelko -v demo/demo.zip"; build-release/pelko -v demo/demo.zip
echo "== pelko -t demo/demo.zip"; build-release/pelko -t demo/demo.zip
echo "== pelko demo/demo.zip -d $out"; build-release/pelko demo/demo.zip -d "$out"
echo "== extracted into $out:"; find "$out" -type f | sort
