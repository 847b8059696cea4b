#!/bin/sh
# Runs every fuzz target of build/fuzz (cmake --preset fuzz && cmake --build
# build/fuzz) at the lowest priority, all at once, each for SECONDS (default
# 600) on its own corpus under build/fuzz/corpus. The seeds are the files in
# fuzz/seeds/<target> and the test fixtures that are answers of that kind.
# Findings are written to build/fuzz/findings, logs to build/fuzz/logs; the
# summary gives each target's runs and time, and any finding.
#
#   fuzz/run-fuzzers.sh 600              every target for ten minutes
#   fuzz/run-fuzzers.sh 60 dates url     only these targets
set -eu
seconds=${1:-600}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/fuzz/fuzz"
out="$root/build/fuzz"
fixtures="$root/tests/fixtures"
mkdir -p "$out/corpus" "$out/findings" "$out/logs"

targets=${*:-$(cd "$bin" && ls *_fuzzer | sed 's/_fuzzer$//')}

seed() {  # seed <target> <file> [prefix]
    mkdir -p "$out/corpus/$1"
    { printf '%s' "${3:-}"; cat "$2"; } > "$out/corpus/$1/fixture-$(basename "$2")"
}
for file in "$fixtures"/workers/*.json "$fixtures"/usage/stream-storage-usage.json \
            "$fixtures"/usage/telemetry-event-count.json; do
    seed rest_envelope "$file" 0   # the first byte picks the status: '0' is 200
    seed json_document "$file"
done
for file in "$fixtures"/usage/graphql-*.json; do seed graphql_response "$file"; done
seed widget_data "$fixtures"/usage/widget-data.json

for target in $targets; do
    mkdir -p "$out/corpus/$target"
    seeds="$root/fuzz/seeds/$target"
    [ -d "$seeds" ] || seeds=""
    nice -n 19 "$bin/${target}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$out/findings/$target-" \
        "$out/corpus/$target" $seeds > "$out/logs/$target.log" 2>&1 &
done
wait || true

status=0
for target in $targets; do
    log="$out/logs/$target.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    if grep -q "^==[0-9]*==ERROR\|^SUMMARY: \|fuzz check failed\|Test unit written" "$log"; then
        echo "$target: FINDING after ${runs:-?} runs, see $log"
        status=1
    else
        echo "$target: ${runs:-?} runs in ${took:-?} s, no finding"
    fi
done
exit $status
