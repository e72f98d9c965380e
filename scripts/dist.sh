#!/bin/sh
# make dist: the CPAN distribution Response-VERSION.tar.gz, written to the
# current directory.  Its files are the source tree's (tracked, or new and
# not ignored) under the paths below, laid out as here, with
# dist/Makefile.PL at its top; MakeMaker's own dist target writes the
# MANIFEST's META files and the tarball in STAGE.
# Usage: dist.sh STAGE
set -e
stage=$1
[ -n "$stage" ] || { echo "usage: $0 STAGE" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(pwd)
PERL=${PERL:-perl}
version=$(cd "$top/Response" && $PERL -Ilib -e 'require "./lib/Response.pm"; print $Response::VERSION' 2>/dev/null ||
          sed -n "s/^our \$VERSION = '\(.*\)';/\1/p" "$top/Response/lib/Response.pm")
name=Response-$version
rm -rf "$stage"
mkdir -p "$stage/$name"
stage=$(cd "$stage" && pwd)
cd "$top"
git ls-files --cached --others --exclude-standard -- README.md include lib cmake/response.pc.in docs tests/data Response |
    sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done > "$stage/files"
tar -cf - -T "$stage/files" | tar -C "$stage/$name" -xf -
cp dist/Makefile.PL "$stage/$name/Makefile.PL"
{ echo Makefile.PL; echo MANIFEST; cat "$stage/files"; } | sort > "$stage/$name/MANIFEST"
cd "$stage/$name"
$PERL Makefile.PL > "$stage/configure.log" 2>&1 || { cat "$stage/configure.log" >&2; exit 1; }
make dist > "$stage/dist.log" 2>&1 || { cat "$stage/dist.log" >&2; exit 1; }
cp "$name.tar.gz" "$out/"
echo "wrote $out/$name.tar.gz"
