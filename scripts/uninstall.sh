#!/bin/sh
# make uninstall: removes what make install put under DESTDIR: the files
# CMake listed in BUILD/install_manifest.txt (without DESTDIR) and those of
# the module's .packlist (MakeMaker writes them with DESTDIR), then the
# folders that are left empty.
# Usage: uninstall.sh BUILD MODULE_MAKEFILE [DESTDIR]
set -e
build=$1 makefile=$2 destdir=$3
[ -f "$build/install_manifest.txt" ] || { echo "uninstall.sh: $build/install_manifest.txt: nothing installed from this build" >&2; exit 1; }
# Where the module's Makefile installs its architecture-dependent files.
arch=$(printf 'print-arch:\n\t@echo $(INSTALLSITEARCH)\n' |
       make -s -C "$(dirname "$makefile")" -f "$(basename "$makefile")" -f - print-arch)
packlist=$destdir$arch/auto/Response/.packlist
files=$(mktemp)
trap 'rm -f "$files"' EXIT
# CMake ends its list without a newline.
{ cat "$build/install_manifest.txt"; echo; } | sed "/^\$/d; s|^|$destdir|" > "$files"
if [ -f "$packlist" ]; then
    while read -r f; do
        case $f in "$destdir"/*) echo "$f" ;; *) echo "$destdir$f" ;; esac
    done < "$packlist" >> "$files"
    echo "$packlist" >> "$files"
fi
while read -r f; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    echo "rm $f"
    rm -f "$f"
    d=$(dirname "$f")
    while [ "$d" != / ] && [ "$d" != "${destdir:-/}" ] && rmdir "$d" 2>/dev/null; do d=$(dirname "$d"); done
done < "$files"
