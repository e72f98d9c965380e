#!/bin/sh
# Runs the fuzz targets (make fuzz).
#   run.sh check                 whether clang and its libFuzzer runtime are there
#   run.sh BUILD SECONDS [T...]  each target T (all four by default) for
#                                SECONDS, side by side, one process each,
#                                on its corpus under BUILD, then a line per
#                                target: executions, cov and ft of
#                                libFuzzer's final stats, and what it found
# With FUZZ_CORES set to a list of cores ("8 9 10 11"), the targets run
# pinned, the first on the first core, and so on.
# A crash, a leak, a timeout (10 s for one input) or a sanitizer report
# stops a target; its input is kept under BUILD/fuzz-artifacts/T/ and the
# run fails.  The corpora grow from run to run.
set -u
fuzz=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = check ]; then
    probe=$(mktemp -d)
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' > "$probe/p.cpp"
    if command -v clang++ > /dev/null 2>&1 &&
       clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" > /dev/null 2>&1; then
        rm -rf "$probe"
        exit 0
    fi
    rm -rf "$probe"
    echo "make fuzz needs clang and its libFuzzer and sanitizer runtimes; install them with:" >&2
    sudo=sudo
    [ "$(id -u)" = 0 ] && sudo=
    echo "  ${sudo:+$sudo }apt-get install -y clang libclang-rt-dev" >&2
    exit 1
fi

[ $# -ge 2 ] || { echo "usage: $0 check | BUILD SECONDS [TARGET...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
seconds=$2
shift 2
[ $# -gt 0 ] || set -- fuzz_readers fuzz_load fuzz_inventory fuzz_index

cores=${FUZZ_CORES:-}
for t in "$@"; do
    pin=
    cores=${cores# }
    if [ -n "$cores" ]; then
        pin="taskset -c ${cores%% *}"
        case $cores in *' '*) cores=${cores#* } ;; *) cores= ;; esac
    fi
    [ -x "$build/$t" ] || { echo "$0: no $build/$t (build it first)" >&2; exit 2; }
    corpus=$build/fuzz-corpus/$t
    case $t in
    fuzz_readers) sh "$fuzz/make_corpus.sh" readers "$corpus" ;;
    fuzz_index) sh "$fuzz/make_corpus.sh" index "$corpus" ;;
    *) sh "$fuzz/make_corpus.sh" files "$corpus" ;;
    esac
    mkdir -p "$build/fuzz-artifacts/$t" "$build/fuzz-logs"
    echo "fuzzing $t for $seconds s (log: $build/fuzz-logs/$t.log)"
    (
        UBSAN_OPTIONS=print_stacktrace=1 $pin "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -dict="$fuzz/response.dict" -artifact_prefix="$build/fuzz-artifacts/$t/" \
            "$corpus" > "$build/fuzz-logs/$t.log" 2>&1
        echo $? > "$build/fuzz-logs/$t.rc"
    ) &
done
wait

status=0
for t in "$@"; do
    log=$build/fuzz-logs/$t.log
    rc=$(cat "$build/fuzz-logs/$t.rc")
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    # The final stats line ("#N DONE cov: C ft: F ..."), else the last line
    # with coverage before the target stopped.
    last=$(grep -E '^#[0-9]+.*cov: [0-9]+ ft: [0-9]+' "$log" | grep DONE | tail -n 1)
    [ -n "$last" ] || last=$(grep -E '^#[0-9]+.*cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
    cov=$(printf '%s\n' "$last" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
    ft=$(printf '%s\n' "$last" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
    found=$(sed -n 's/^artifact_prefix=.*; Test unit written to //p' "$log")
    printf '%-15s executions %-9s cov %-6s ft %-7s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
        "$([ "$rc" = 0 ] && echo "no finding" || echo "FOUND (exit $rc): ${found:-see the log}")"
    [ "$rc" = 0 ] || status=1
done
exit $status
