#!/usr/bin/env bash
# Checks that every C++ source and header of the tree is laid out as the
# project's .clang-format says; prints the first differences when not.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "check_format: clang-format is not installed (scripts/bootstrap.sh installs it)" >&2
  exit 1
fi
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${sources[@]}" 2>/tmp/check_format.$$; then
  head -n 40 /tmp/check_format.$$
  echo "check_format: $(grep -c 'error:' /tmp/check_format.$$) lines are not in the project's layout" \
       "(clang-format -i fixes them)" >&2
  rm -f /tmp/check_format.$$
  exit 1
fi
rm -f /tmp/check_format.$$
echo "check_format: ${#sources[@]} files in the project's layout"
