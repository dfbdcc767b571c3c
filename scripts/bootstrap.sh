#!/usr/bin/env bash
# Installs what building and testing pelko and mp3towav need on Debian 12.
# As root it uses apt-get; otherwise it names the missing packages.
# --demo installs only what building the programs and their manual pages
# needs (scripts/demo.sh), --bench adds the peers of the benchmarks,
# --package the tools that scripts/package_check.sh uses.
set -euo pipefail

# The compression and crypto libraries are optional at build time; with them
# pelko reads bzip2, LZMA, xz, Zstandard and WinZip AES members.
build=(build-essential cmake ninja-build pkg-config libmad0-dev groff-base
       libbz2-dev liblzma-dev libzstd-dev nettle-dev)
# The tests add GoogleTest, Python, the cross-check tools, clang with its
# libFuzzer runtime for the clang build and the fuzz pass of scripts/test.sh,
# gcc's ThreadSanitizer runtime for its build-tsan/, and clang-format for the
# layout check of CI.
packages=("${build[@]}" libgtest-dev
          python3 clang libclang-rt-14-dev libtsan2 clang-format 7zip libarchive-tools lame twolame
          madplay bzip2 xz-utils zstd openssl)
case "${1:-}" in
  --demo) packages=("${build[@]}") ;;
  --bench) packages+=(libbenchmark-dev libdeflate-tools libdeflate-dev hyperfine time) ;;
  --package) packages+=(dpkg-dev lintian man-db bash-completion) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "bootstrap: missing packages: ${missing[*]}" >&2
  echo "bootstrap: install them with:  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
