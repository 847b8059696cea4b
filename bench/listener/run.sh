#!/usr/bin/env bash
# The local MCP listener under load, beside a baseline server on the official
# MCP TypeScript SDK, in one run (not part of CI). Needs wrk (apt-get install
# wrk) and the SDK installed by scripts/install-deps.sh.
#   bench/listener/run.sh [seconds per measurement]     (default 10)
# One request per connection ("Connection: close"), at 1 and 16 connections:
# tools/list and list_workers over 1,000 Workers on ours, tools/list on the
# baseline; and the listener alone, answering every request with the bytes of
# that tools/list answer without the endpoint; and, as the floor of what the
# system allows per connection on this machine, a bare blocking server (one
# thread, accept/recv/send/close, no event loop) sending the same answer body.
# Prints requests per second and the 50th and 99th percentile latency.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds="${1:-10}"
build=build/listener-bench
command -v wrk >/dev/null || { echo "bench: wrk is needed (apt-get install wrk)" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target tolvik-mcp-serve >/dev/null
c++ -std=c++20 -O2 -o "$build/bare_server" bench/listener/bare_server.cpp

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

first_line() { # file → its first line, once written (20 s at most)
  for _ in $(seq 200); do
    if [ -s "$1" ]; then head -n1 "$1"; return; fi
    sleep 0.1
  done
  echo "bench: a server did not start" >&2
  exit 1
}
ours_port=$(free_port)
ours_out=$(mktemp)
QT_QPA_PLATFORM=offscreen "$build/tests/tolvik-mcp-serve" --port "$ours_port" --workers 1000 >"$ours_out" &
pids+=("$!")
token=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["token"])' "$(first_line "$ours_out")")

call() { # body → answer of ours
  curl -sS -X POST "http://127.0.0.1:$ours_port/mcp" -H "Authorization: Bearer $token" \
    -H "Content-Type: application/json" -H "Accept: application/json, text/event-stream" -d "$1"
}
tools_list='{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
list_workers='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_workers","arguments":{}}}'
tools_file=$(mktemp)
answer_file=$(mktemp)
call "$tools_list" >"$answer_file"
python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["result"]["tools"]))' <"$answer_file" >"$tools_file"
echo "tools announced: $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$tools_file")"
echo "list_workers answer: $(call "$list_workers" | wc -c) bytes"

fixed_port=$(free_port)
fixed_out=$(mktemp)
QT_QPA_PLATFORM=offscreen "$build/tests/tolvik-mcp-serve" --port "$fixed_port" --fixed-answer 1 >"$fixed_out" &
pids+=("$!")
first_line "$fixed_out" >/dev/null

bare_port=$(free_port)
bare_out=$(mktemp)
"$build/bare_server" "$bare_port" "$answer_file" >"$bare_out" &
pids+=("$!")
first_line "$bare_out" >/dev/null

base_port=$(free_port)
base_out=$(mktemp)
node "$root/tests/interop/sdk_baseline_server.mjs" "$base_port" "$tools_file" >"$base_out" &
pids+=("$!")
first_line "$base_out" >/dev/null

measure() { # label port token body connections
  local threads=$(( $5 < 4 ? $5 : 4 ))
  local out
  out=$(BODY="$4" TOKEN="$3" wrk -t"$threads" -c"$5" -d"${seconds}s" --latency \
        -s bench/listener/request.lua "http://127.0.0.1:$2/mcp")
  local rps p50 p99 bad
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  bad=$(awk '/non-200 answers/ {print $3}' <<<"$out")
  printf '%-28s %4s conn  %10s req/s  p50 %9s  p99 %9s  non-200 %s\n' "$1" "$5" "$rps" "$p50" "$p99" "$bad"
  echo "$1 $5 $rps" >>"$results"
}
results=$(mktemp)
for connections in 1 16; do
  measure "ours tools/list" "$ours_port" "$token" "$tools_list" "$connections"
  measure "ours list_workers (1000)" "$ours_port" "$token" "$list_workers" "$connections"
  measure "listener, fixed answer" "$fixed_port" "" "$tools_list" "$connections"
  measure "SDK baseline tools/list" "$base_port" "" "$tools_list" "$connections"
  measure "bare blocking server" "$bare_port" "" "$tools_list" "$connections"
done
python3 - "$results" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    *label, conn, rps = line.split()
    rows[(" ".join(label), conn)] = float(rps)
for conn in ("1", "16"):
    ours = rows[("ours tools/list", conn)]
    base = rows[("SDK baseline tools/list", conn)]
    bare = rows[("bare blocking server", conn)]
    print(f"tools/list at {conn:>2} connection(s): ours / baseline = {ours / base:.1f}x, "
          f"ours / bare server = {ours / bare:.2f}")
PY
