#!/bin/sh
# The CPAN distribution alone: TARBALL unpacked in a temporary folder
# outside the source tree builds, tests and installs (into a temporary
# DESTDIR) with MakeMaker alone, with neither cmake nor gnuplot on PATH, no
# RESPONSE_BUILD and no PKG_CONFIG_PATH, so that it compiles the library
# sources it bundles; the installed respeval then evaluates a file it ships.
# Usage: dist.sh TARBALL (JOBS=N: make's parallel jobs)
set -e
tarball=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
PERL=${PERL:-perl}
work=$(mktemp -d "${TMPDIR:-/tmp}/response-dist-XXXXXX")
trap 'rm -rf "$work"' EXIT

# PATH without cmake (and without gnuplot, which only plots need): a
# folder of links to every other program on it.
mkdir "$work/bin"
IFS=:
for d in $PATH; do
    [ -d "$d" ] || continue
    for p in "$d"/*; do
        n=${p##*/}
        case $n in cmake|ctest|cpack|gnuplot) continue ;; esac
        [ -x "$p" ] && [ ! -e "$work/bin/$n" ] && ln -s "$p" "$work/bin/$n"
    done
done
unset IFS
PATH=$work/bin
export PATH
unset RESPONSE_BUILD RESPONSE_LIBRARY PKG_CONFIG_PATH PERL5LIB
if command -v cmake > /dev/null; then echo "dist.sh: cmake still on PATH" >&2; exit 1; fi

cd "$work"
tar xzf "$tarball"
cd Response-*/
log=$work/build.log
step() {
    echo "dist.sh: $*"
    "$@" > "$log" 2>&1 || { tail -n 60 "$log"; echo "dist.sh: failed: $*" >&2; exit 1; }
}
step "$PERL" Makefile.PL
step make ${JOBS:+-j$JOBS}
grep -q 'bundled/libresponse' Response/Makefile || { echo "dist.sh: the bundled library was not used" >&2; exit 1; }
step make test
step make install DESTDIR="$work/root"

# The installed module and script, with nothing of the build around.
arch=$(dirname "$(find "$work/root" -path '*/auto/Response/Response.so')")
arch=${arch%/auto/Response}
lib=$(dirname "$(find "$work/root" -name Response.pm)")
script=$(find "$work/root" -name respeval -path '*bin/*')
cd "$work"
out=$(PERL5LIB=$arch:$lib "$PERL" "$script" --fmin 1 --fmax 1 --count 1 "$work"/Response-*/tests/data/resp/RESP.BW.FURT..EHZ)
echo "$out" | grep -q "^1 .*e+08" || { echo "dist.sh: installed respeval printed: $out" >&2; exit 1; }
find "$work/root" -name 'respeval.1*' | grep -q . || { echo "dist.sh: no respeval man page installed" >&2; exit 1; }
find "$work/root" -name 'Response.3*' | grep -q . || { echo "dist.sh: no Response man page installed" >&2; exit 1; }
echo "dist.sh: $(basename "$tarball") builds, tests and installs alone"
