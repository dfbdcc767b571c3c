#!/usr/bin/env bash
# Builds the Debian packages from a Release build, checks them with lintian,
# installs them on this machine, tries the installed programs, manual pages
# and completion, and removes them again, making sure no file stays behind.
# Installing needs root: as another user the check is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "package check: skipped, installing a package with dpkg needs root"
  exit 0
fi
packages=(pelko mp3towav)
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    echo "package check: skipped, $p is already installed on this machine"
    exit 0
  fi
done
scripts/bootstrap.sh --package

passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "package check FAILED: $what" >&2
  fi
}

# The build flags of Debian's own packages: hardening, reproducible paths.
# The packages install below /usr, and the manual pages name that prefix.
# JOBS sets the parallelism of the build (default: every core).
build=build-package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS=$(dpkg-buildflags --get CFLAGS) CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
debs=("$build"/pelko_*.deb "$build"/mp3towav_*.deb)

echo "== lintian ${debs[*]##*/}"
lintian --allow-root --fail-on error --display-info "${debs[@]}" && lint=0 || lint=1
check "lintian reports no errors" test "$lint" -eq 0
check "mp3towav depends on libmad" sh -c "dpkg-deb -f '${debs[1]}' Depends | grep -q libmad0"
# pelko needs the C library and the libraries of the methods it reads, no more.
check "pelko depends on libc and the method libraries alone" sh -c \
  "dpkg-deb -f '${debs[0]}' Depends | tr ',' '\\n' | sed 's/^ *//; s/ .*//' |
   grep -vx -e libc6 -e libbz2-1.0 -e liblzma5 -e libzstd1 -e libnettle8 | grep -q . && exit 1
   dpkg-deb -f '${debs[0]}' Depends | grep -q libc6"

listed=$(mktemp)
remove() {
  dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
}
trap 'remove; rm -f "$listed"' EXIT

# Minimal images exclude manual pages and documents from every package;
# these paths are what is checked here, so they are taken in all the same.
dpkg -i --path-include='/usr/share/man/man1/*' --path-include='/usr/share/doc/pelko/*' \
  --path-include='/usr/share/doc/mp3towav/*' "${debs[@]}" >/dev/null
dpkg -L "${packages[@]}" | sort -u >"$listed"
check "pelko -v runs" sh -c '/usr/bin/pelko -v | grep -q "^Pelko 2\.[0-9]"'
check "velumin runs" sh -c '/usr/bin/velumin | grep -q "^Velumin "'
for page in pelko velumin mp3towav; do
  check "man -w $page" sh -c "[ \"\$(man -w $page)\" = /usr/share/man/man1/$page.1.gz ]"
done
check "man pelko renders" sh -c 'MANWIDTH=80 man -P cat pelko | grep -q "EXIT STATUS"'
check "pelko.txt installed" test -s /usr/share/doc/pelko/pelko.txt
check "the manual names the installed pelko.txt" sh -c \
  'MANWIDTH=200 man -P cat pelko | grep -q "/usr/share/doc/pelko/pelko.txt"'
maintainer=$(sed -n 's/^PELKO_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
for deb in "${debs[@]}"; do
  check "${deb##*/} names the configured maintainer" \
    test "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer"
done
check "bash-completion loads the pelko completion" bash -c \
  '. /usr/share/bash-completion/bash_completion; __load_completion velumin && complete -p velumin | grep -q _pelko'

dpkg -P "${packages[@]}" >/dev/null
left=0
while IFS= read -r path; do
  case $path in
    /usr/share/doc/pelko*|/usr/share/doc/mp3towav*) [ -e "$path" ] && left=1 ;;
    *) [ -e "$path" ] && [ ! -d "$path" ] && left=1 ;;
  esac
  [ -L "$path" ] && left=1
done <"$listed"
check "removal leaves no file behind" test "$left" -eq 0
check "dpkg forgets both packages" sh -c '! dpkg-query -W pelko mp3towav'

echo "package check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
