#!/usr/bin/env bash
# Checks the man page, the install and the Debian package of a built tree:
#   bash tools/check_install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

# The man page formats without a single warning.
warnings=$(man --warnings -l doc/pirkel.1 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings complains: $warnings"

# cmake --install puts the binary and the man page under the prefix.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[ -x "$scratch/prefix/bin/pirkel" ] || fail "no bin/pirkel under the install prefix"
[ -f "$scratch/prefix/share/man/man1/pirkel.1.gz" ] || fail "no man page under the install prefix"
version=$("$scratch/prefix/bin/pirkel" --version)
expected=$("$build/pirkel" --version)
[ "$version" = "$expected" ] || fail "installed binary says '$version', build says '$expected'"

# cpack makes a Debian package; unpacked into a scratch root it runs.
(cd "$build" && cpack -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/pkg/*.deb)
[ "$(echo "$deb" | wc -l)" -eq 1 ] || fail "expected one package, found: $deb"
dpkg-deb --field "$deb" Package Version Depends | sed 's/^/  /'
dpkg -x "$deb" "$scratch/root"
version=$("$scratch/root/usr/bin/pirkel" --version)
[ "$version" = "$expected" ] || fail "packaged binary says '$version'"
[ -f "$scratch/root/usr/share/man/man1/pirkel.1.gz" ] || fail "no man page in the package"
man --warnings -l "$scratch/root/usr/share/man/man1/pirkel.1.gz" >/dev/null 2>"$scratch/warn"
[ ! -s "$scratch/warn" ] || fail "packaged man page: $(cat "$scratch/warn")"
echo "install, package and man page: ok ($(basename "$deb"))"
