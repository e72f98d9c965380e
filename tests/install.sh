#!/bin/sh
# make install into a temporary DESTDIR, then through pkg-config against
# what it installed: the C example of the README (its c block, built by the
# sh block that follows it, as written) linked with the shared library and
# with --static, run on a bundled file; the installed respeval and module;
# the shared library's soname and exports; make uninstall leaving nothing.
# Usage: install.sh BUILD
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
PERL=${PERL:-perl}
work=$(mktemp -d "${TMPDIR:-/tmp}/response-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
fail() { echo "install.sh: $*" >&2; exit 1; }

cd "$top"
make -s install DESTDIR="$root" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "make install failed"; }
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
for h in include/*.h; do
    [ -f "$root$prefix/include/response/${h#include/}" ] || fail "header ${h#include/} not installed"
done
pc=$(find "$root$prefix" -name response.pc)
[ -n "$pc" ] || fail "response.pc not installed"
libdir=$(dirname "$(dirname "$pc")")
so=$(readlink "$libdir/libresponse.so") || fail "no libresponse.so link"
soname=$(objdump -p "$libdir/$so" | sed -n 's/^ *SONAME *//p')
case $soname in libresponse.so.[0-9]*) ;; *) fail "soname '$soname'" ;; esac
[ -f "$libdir/libresponse.a" ] || fail "libresponse.a not installed"
# The shared library exports the C API alone.
extra=$(nm -D --defined-only "$libdir/$soname" | awk '{print $3}' |
        grep -Ev '^(get_response|eval_response.*|elog_.*|response_.*)$' || true)
[ -z "$extra" ] || fail "libresponse exports more than the C API: $extra"

# The README's C example and its build commands, in a folder whose tests/
# is the source tree's, with pkg-config reading the DESTDIR.
awk '/^```c$/ {on=1; next} on && /^```/ {exit} on' README.md > "$work/example.c"
awk '/^```c$/ {c=1} c && /^```sh$/ {on=1; next} on && /^```/ {exit} on' README.md > "$work/build.sh"
[ -s "$work/example.c" ] && [ -s "$work/build.sh" ] || fail "no C example in README.md"
ln -s "$top/tests" "$work/tests"
(
    cd "$work"
    export PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" LD_LIBRARY_PATH="$libdir"
    sh -ex build.sh > run.log 2>&1 || { cat run.log; exit 1; }
) || fail "the README's C example failed"
cat "$work/run.log" | grep -v '^+' | head -20
[ -x "$work/example" ] && [ -x "$work/example-static" ] || fail "the README's example builds no example and example-static"
readelf -d "$work/example" | grep -q "NEEDED.*\[$soname\]" || fail "example is not linked with $soname"
! readelf -d "$work/example-static" | grep -q 'NEEDED.*libresponse' || fail "example-static needs libresponse.so"
# Both give the same text (run from the DESTDIR, shared and static).
(cd "$work" && LD_LIBRARY_PATH="$libdir" ./example tests/data/resp/RESP.IU.ANMO.00.BHZ > shared.out &&
    ./example-static tests/data/resp/RESP.IU.ANMO.00.BHZ > static.out) || fail "the example failed"
cmp -s "$work/shared.out" "$work/static.out" || fail "shared and static examples differ"
(cd "$work" && ./example-static tests/data/no-such-file > /dev/null 2>&1) && fail "the example succeeds on a missing file"

# The installed library's version: its function, its header's macros and
# the pkg-config file's Version say the same.
cat > "$work/version.c" <<'EOF_C'
#include <stdio.h>
#include <response.h>
int main(void) {
    printf("%s %s %d.%d.%d %d %d\n", response_version(), RESPONSE_VERSION, RESPONSE_VERSION_MAJOR,
           RESPONSE_VERSION_MINOR, RESPONSE_VERSION_PATCH, response_version_number(), RESPONSE_VERSION_NUMBER);
    return 0;
}
EOF_C
versions=$(cd "$work" && export PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" &&
    cc -o version version.c $(pkg-config --cflags --libs response) && LD_LIBRARY_PATH="$libdir" ./version &&
    pkg-config --modversion response) || fail "the version program failed"
set -- $versions
[ "$1" = "$6" ] && [ "$2" = "$6" ] && [ "$3" = "$6" ] && [ "$4" = "$5" ] ||
    fail "the versions of the function, the macros and pkg-config differ: $versions"
case $soname in "libresponse.so.${6%%.*}") ;; *) fail "soname $soname for version $6" ;; esac

# The installed respeval and module, with their man pages.
arch=$(dirname "$(find "$root" -path '*/auto/Response/Response.so')")
arch=${arch%/auto/Response}
lib=$(dirname "$(find "$root" -name Response.pm)")
out=$(cd "$work" && PERL5LIB="$arch:$lib" "$PERL" "$root$prefix/bin/respeval" --list tests/data/resp/RESP.BW.FURT..EHZ)
echo "$out" | grep -q PAZ || fail "installed respeval --list printed: $out"
find "$root" -name 'respeval.1*' | grep -q . || fail "no respeval man page"
find "$root" -name 'Response::Inventory.3*' | grep -q . || fail "no Response::Inventory man page"

make -s uninstall DESTDIR="$root" > "$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; fail "make uninstall failed"; }
left=$(find "$root" ! -type d)
[ -z "$left" ] || fail "make uninstall left: $left"
echo "install.sh: install, the C example (shared and static) and uninstall work"
