#!/usr/bin/env bash
# Builds the libFuzzer targets of every decoder of outside input (the "fuzz"
# preset: Debian's clang with AddressSanitizer and UndefinedBehaviorSanitizer,
# not part of the normal or CI build) and runs each of them for SECONDS
# (default 600) at the lowest priority, two at a time (FUZZ_JOBS to change).
#
#   scripts/fuzz.sh                    every target for ten minutes
#   scripts/fuzz.sh 60 dates url       only these targets, one minute each
#
# Each target keeps its corpus in build/fuzz/corpus/<target>, seeded from
# fuzz/seeds/<target> and from the test fixtures that are answers of its kind.
# A finding is written to build/fuzz/findings/<target>-crash-…, the run's log
# to build/fuzz/logs/<target>.log; reproduce with
#   build/fuzz/fuzz/<target>_fuzzer build/fuzz/findings/<file>
# The summary gives each target's time, executions and result; the script
# fails when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-600}
[ $# -gt 0 ] && shift
jobs=${FUZZ_JOBS:-2}
out="$root/build/fuzz"
bin="$out/fuzz"
fixtures="$root/tests/fixtures"

if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is needed (apt-get install clang)" >&2
    exit 1
fi
[ -f "$out/build.ninja" ] || cmake --preset fuzz >/dev/null
nice cmake --build "$out" -j3 >/dev/null

if [ $# -gt 0 ]; then
    targets=("$@")
else
    mapfile -t targets < <(cd "$bin" && ls -- *_fuzzer | sed 's/_fuzzer$//')
fi
mkdir -p "$out/corpus" "$out/findings" "$out/logs"

seed() {  # seed <target> <file> [prefix]
    mkdir -p "$out/corpus/$1"
    { printf '%s' "${3:-}"; cat "$2"; } >"$out/corpus/$1/fixture-$(basename "$2")"
}
for file in "$fixtures"/workers/*.json "$fixtures"/usage/stream-storage-usage.json \
    "$fixtures"/usage/telemetry-*.json "$fixtures"/behaviour/*.json; do
    [ -f "$file" ] || continue
    seed rest_envelope "$file" 0  # the first byte picks the status: '0' is 200
    seed json_document "$file"
done
for file in "$fixtures"/usage/graphql-*.json "$fixtures"/behaviour/graphql-*.json; do
    [ -f "$file" ] && seed graphql_response "$file"
done
[ -f "$fixtures"/usage/widget-data.json ] && seed widget_data "$fixtures"/usage/widget-data.json

# The wire reads buffers up to 1,000,000 bytes and refuses larger ones; an MCP
# request body is at most that long. Its inputs may be that long from the
# start: left to grow on its own, the length limit reached only 160,000 bytes
# in ten minutes.
options_for() {
    case "$1" in
        http_wire) echo "-max_len=1100000" ;;
        mcp_request) echo "-max_len=1000000 -len_control=0" ;;
        *) echo "" ;;
    esac
}

run() {  # run <target>
    local target=$1 seeds="$root/fuzz/seeds/$1"
    mkdir -p "$out/corpus/$target"
    [ -d "$seeds" ] || seeds=""
    # shellcheck disable=SC2046
    nice -n 19 "$bin/${target}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$out/findings/$target-" $(options_for "$target") \
        "$out/corpus/$target" $seeds >"$out/logs/$target.log" 2>&1 || true
}

running=0
for target in "${targets[@]}"; do
    [ -x "$bin/${target}_fuzzer" ] || { echo "fuzz: no target $target" >&2; exit 1; }
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run "$target" &
    running=$((running + 1))
done
wait || true

# A finding is a sanitizer report, a failed check, a crash, a leak, a
# time-out or running out of memory; an input that merely ran slowly (often a
# busy machine starving the lowest priority) is kept under findings/ too but
# only counted.
status=0
printf '%-18s %8s %14s  %s\n' target seconds executions result
for target in "${targets[@]}"; do
    log="$out/logs/$target.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$log" | tail -n 1)
    if grep -q '^==[0-9]*==ERROR\|^SUMMARY: \|fuzz check failed\|Test unit written to .*-\(crash\|leak\|timeout\|oom\)-' \
        "$log"; then
        result="FINDING, see $log"
        status=1
    elif [ -z "$took" ]; then
        result="did not finish, see $log"
        status=1
    else
        result="no finding (slowest input ${slowest:-?} s)"
    fi
    printf '%-18s %8s %14s  %s\n' "$target" "${took:-?}" "${runs:-?}" "$result"
done
exit $status
