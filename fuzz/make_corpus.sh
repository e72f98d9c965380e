#!/bin/sh
# Seed corpus of the fuzz targets, from the test data (none is committed):
#   make_corpus.sh files DIR    every file of tests/data as it is, gzip
#                               copies of a few, and some with a selector
#                               line ("#select SELECTOR", fuzz/fuzz_input.hpp)
#                               in front; fuzz_load and fuzz_inventory
#   make_corpus.sh readers DIR  every response file behind the byte that
#                               picks its reader; fuzz_readers
#   make_corpus.sh index DIR    every StationXML and RESP file behind the
#                               byte that picks its format; fuzz_index
# The files of the shared collection of real data (tests/shared_data.txt:
# its resp/, stationxml/, sacpz/, more/, more2/ and reference/) join those of
# tests/data when it is there.
# Seeds are named by their content's hash, so re-seeding a corpus that
# libFuzzer has grown adds nothing twice.
set -e
mode=$1
out=$2
[ -n "$mode" ] && [ -n "$out" ] || { echo "usage: $0 files|readers|index DIR" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
data=$top/tests/data
# The folders the seeds come from: tests/data, then the shared collection.
roots=$data
if [ -f "$top/tests/shared_data.txt" ]; then
    shared=$(grep -v '^#' "$top/tests/shared_data.txt" | head -n 1)
    case $shared in /*) ;; *) shared=$top/$shared ;; esac
    [ -d "$shared" ] && roots="$roots $shared $shared/more $shared/more2"
fi
mkdir -p "$out"
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT

# put FILE: FILE into the corpus under the hash of its content.
put() {
    cp "$1" "$out/seed-$(sha1sum < "$1" | cut -c1-16)"
}

# behind_byte DIR:BYTE ...: every file of DIR under each root behind the
# byte that picks its reader or format.
behind_byte() {
    for pair in "$@"; do
        dir=${pair%:*}
        byte=${pair#*:}
        for root in $roots; do
            [ -d "$root/$dir" ] || continue
            find "$root/$dir" -type f | sort | while read -r f; do
                { printf "\\00$byte"; cat "$f"; } > "$tmp"
                put "$tmp"
            done
        done
    done
}

# select SELECTOR FILE: the selector line, then FILE.
select_seed() {
    { printf '#select %s\n' "$1"; cat "$2"; } > "$tmp"
    put "$tmp"
}

case $mode in
files)
    find "$data" -type f | sort | while read -r f; do put "$f"; done
    for root in $roots; do
        [ "$root" = "$data" ] && continue
        for dir in resp stationxml sacpz reference; do
            [ -d "$root/$dir" ] && find "$root/$dir" -type f | sort | while read -r f; do put "$f"; done
        done
    done
    for f in resp/RESP.IU.ANMO.00.BHZ stationxml/IU_ANMO_BH.xml sacpz/IU_ANMO_BH.sacpz json/every_stage.json \
             resp/RESP.BW.FURT..EHZ; do
        gzip -9 -n -c "$data/$f" > "$tmp" && put "$tmp"
    done
    # Selectors of each kind, some matching one epoch, some several, some
    # none, some malformed.
    while read -r file sel; do
        [ "$sel" = '<empty>' ] && sel=''
        select_seed "$sel" "$data/$file"
    done <<'LIST'
resp/RESP.IU.ANMO.00.BHZ IU.ANMO.00.BHZ@2001-01-01
resp/RESP.IU.ANMO.00.BHZ IU.ANMO.00.BHZ
resp/RESP.IU.ANMO.00.BHZ @1999,001
resp/RESP.IU.ANMO.00.BHZ IU.ANMO.00.BHZ@2000-10-19T16:00:00/open
resp/RESP.IU.ANMO.00.BHZ @open/open
resp/RESP.IU.ANMO.00.BHZ XX.NONE..BHZ
resp/RESP.IU.ANMO.00.BHZ <empty>
resp/RESP.IU.ANMO.00.BHZ IU.ANMO.BHZ
resp/RESP.IU.ANMO.00.BHZ @2001-13-45
resp/RESP.IU.ANMO..BHZ IU.ANMO.--.BHZ@1995-01-01
resp/RESP.ANMO.IU._.BH_ IU.ANMO.10.BHZ@2005-01-01
resp/RESP.CT.SAVY..BHE CT.SAVY..BHE@1995,200,12:00:00
resp/RESP.IM.ATTU..BHE IM.ATTU.??.BHE@1998-06-01
resp/RESP.IM.ATTU..BHE IM.ATTU..BH?@1998-06-01~1999-01-01
resp/RESP.ANMO.IU._.BH_ *.*.?0.BH*@2005-01-01
stationxml/IU_ANMO_BH.xml IU.ANMO.*.B*1@2013-01-01~open
stationxml/IU_ANMO_BH.xml *A*A*A*A*.*.*.*@open~2013-01-01
stationxml/IU_ANMO_BH.xml IU.ANMO.00.BHZ@2013-01-01
stationxml/IU_ANMO_BH.xml IU.ANMO.10.BH1@2013,100
stationxml/IU_ANMO_BH.xml @2013-01-01T00:00:00Z
stationxml/only_soh.xml TA.034A..ACE
sacpz/IU_ANMO_BH.sacpz IU.ANMO.00.BHZ@2013-01-01
sacpz/IU_ANMO_BH.sacpz @2013-01-01
json/every_stage.json @2001-01-01
LIST
    # A selector in front of gzip content.
    gzip -9 -n -c "$data/resp/RESP.IU.ANMO.00.BHZ" > "$tmp.gz"
    select_seed IU.ANMO.00.BHZ@2001-01-01 "$tmp.gz"
    rm -f "$tmp.gz"
    ;;
index)
    # The first byte picks the format: even StationXML, odd RESP.
    behind_byte stationxml:0 resp:1
    ;;
readers)
    # The first byte picks the reader: 0 JSON, 1 RESP, 2 StationXML, 3 SAC PZ.
    behind_byte json:0 resp:1 stationxml:2 sacpz:3
    ;;
*)
    echo "$0: unknown corpus '$mode' (files or readers)" >&2
    exit 2
    ;;
esac
if [ -d "$data/fuzz-regressions" ] && [ "$mode" = files ]; then
    find "$data/fuzz-regressions" -type f ! -name '*.md' | sort | while read -r f; do put "$f"; done
fi
