#!/bin/sh
# The library's folders are layers, in the order of the flow: a file may
# include headers of its own layer and of those below it, never above.
# Prints each include that reaches up and fails when there is one.
cd "$(dirname "$0")/../lib" || exit 2
LAYERS="base io readers index channel records eval load inventory write correct"
rank() {
    i=0
    for l in $LAYERS; do
        [ "$l" = "$1" ] && { echo $i; return; }
        i=$((i + 1))
    done
    echo -1
}
bad=0
for f in */*.cpp */*.hpp; do
    own=$(rank "${f%%/*}")
    if [ "$own" -lt 0 ]; then
        echo "$f: folder ${f%%/*} is no layer (layers: $LAYERS)"
        bad=1
        continue
    fi
    for dep in $(sed -n 's|^#include "\([a-z_]*\)/.*"|\1|p' "$f"); do
        r=$(rank "$dep")
        if [ "$r" -lt 0 ] || [ "$r" -gt "$own" ]; then
            echo "$f includes a header of $dep, above its own layer ${f%%/*}"
            bad=1
        fi
    done
done
# No two files of the library share a name.
dups=$(ls */* | sed 's|.*/||' | sort | uniq -d)
[ -n "$dups" ] && { echo "files sharing a name: $dups"; bad=1; }
exit $bad
