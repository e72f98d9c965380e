#!/bin/sh
# make deb: the Debian packages of debian/, built by dpkg-buildpackage in a
# copy of the tree (its tracked files, and new ones not ignored) in
# OUT/response-VERSION, so that no build directory of the tree is reused;
# the packages are written to OUT, and lintian must find no error in them.
# Usage: deb.sh OUT (JOBS=N: parallel jobs of the build, default 4)
set -e
out=$1
[ -n "$out" ] || { echo "usage: $0 OUT" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
mkdir -p "$out"
out=$(cd "$out" && pwd)
src=$out/response-$version
rm -rf "$src" "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$src"
cd "$top"
# Without tests/shared_data.txt: the packages' build tests with the data it
# ships (tests/data), as the CPAN distribution does.
git ls-files --cached --others --exclude-standard | grep -vx 'tests/shared_data.txt' |
    while read -r f; do [ -f "$f" ] && echo "$f"; done | tar -cf - -T - | tar -C "$src" -xf -
cd "$src"
echo "deb.sh: dpkg-buildpackage -us -uc -b in $src (log: $out/build.log)"
DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=${JOBS:-4}" \
    dpkg-buildpackage -us -uc -b > "$out/build.log" 2>&1 || { tail -n 60 "$out/build.log"; exit 1; }
cd "$out"
ls -1 ./*.deb
changes=$(ls ./*.changes)
echo "deb.sh: lintian $changes"
lintian "$changes" > lintian.log 2>&1 || { cat lintian.log; echo "deb.sh: lintian reports errors" >&2; exit 1; }
cat lintian.log
echo "deb.sh: packages in $out; install them with: apt install $out/*.deb"
