#!/usr/bin/env bash
# The local MCP listener under load, beside a baseline server on the official
# MCP TypeScript SDK and beside a bare blocking server, in one run (not part
# of CI). Needs wrk (apt-get install wrk), python3 and the SDK installed by
# scripts/install-deps.sh. Loopback traffic only.
#   bench/listener/run.sh [seconds per measurement] [rounds] [part]   (default 5, 3, all)
# With part "shapes", only the servers and the bounded head shapes below.
#
# The machine is shared and its speed drifts within minutes, so ours and the
# bare server are measured in turns, `rounds` times each (the order swapped
# every round), and a row's ratio is the median of the rounds' ratios; the
# SDK, tens of times slower, once.
# One request per connection ("Connection: close"), at 1, 16 and 64
# connections, for tools/list and for list_workers over 20 and over 1,000
# Workers, each on three servers:
#   ours      tolvik-mcp-serve: the application's listener and MCP endpoint;
#   SDK       the SDK's stateless server answering with the same tool list and
#             the same list_workers result;
#   bare      the floor of what the system allows per connection on this
#             machine: one thread, blocking accept/recv/send/close, no event
#             loop, sending the very bytes of our answer.
# Then what the listener does under hostile clients:
#   - 300 slow senders (a header line every 100 ms, never finishing, and back
#     at once when closed) beside one good client: the good client's latency;
#   - 64 and 200 clients at once: requests that got no answer (socket errors
#     and non-200 answers);
#   - 2,000 complete requests sent at once: how many were answered;
#   - heads of 1,000,000 bytes without a token, one after another, beside one
#     good client: one name repeated ~250,000 times, and a plain head of
#     ordinary distinct lines. Both are far past the bounds (ours: 64 KiB,
#     1,000 lines), so each is refused before the rest is read (ours answers
#     431, the SDK's Node.js server mostly closes the connection): each
#     refusal's time and the good client's latency beside them;
#   - 200 clients at once sending heads just within the listener's bounds
#     (64 KiB, 1,000 lines) in each shape of tests/app/listener/HeadShapes.h,
#     without a token that counts, beside one good client, in turns with 200
#     clients sending plain heads: the good client's latency beside each
#     shape over its latency beside plain heads.
# Then the bare server against an identical copy of itself at 1 and 16
# connections, measured in turns as ours is: the spread the machine alone
# gives a ratio.
# Prints each row's requests per second and 50th/99th percentile latency, then
# the ratios against the bare server and the SDK, and the load average.
set -Eeuo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds="${1:-5}"
rounds="${2:-3}"
part="${3:-all}"
build=build/listener-bench
# Whatever command fails says so, rather than the run just ending.
trap 'echo "bench: failed (exit $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
command -v wrk >/dev/null || { echo "bench: wrk is needed (apt-get install wrk)" >&2; exit 1; }

# Release, as the bench preset builds; its own folder because the interop
# server is one of the test programs, which the bench preset leaves out.
# The build's output goes to a log, shown when a step fails.
mkdir -p "$build"
log="$build/bench-build.log"
built() { # step command… → runs it into the log; on failure says which step and shows the log's end
  local step=$1; shift
  if ! "$@" >>"$log" 2>&1; then
    echo "bench: $step failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}
: >"$log"
built "configuring the build" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
built "building tolvik-mcp-serve" cmake --build "$build" -j3 --target tolvik-mcp-serve
built "building the bare server" c++ -std=c++20 -O2 -o "$build/bare_server" bench/listener/bare_server.cpp
ulimit -n 8192 2>/dev/null || true

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
work=$(mktemp -d)

first_line() { # name file → the file's first line, once written (20 s at most)
  for _ in $(seq 200); do
    if [ -s "$2" ]; then head -n1 "$2"; return; fi
    sleep 0.1
  done
  echo "bench: the server $1 did not start within 20 s; what it wrote:" >&2
  tail -n 20 "$2" "$2.err" >&2
  exit 1
}
start() { # name command… → port of the started server in $work/<name>.port
  local name=$1; shift
  local port; port=$(free_port)
  "${@//PORT/$port}" >"$work/$name.out" 2>"$work/$name.out.err" &
  pids+=("$!")
  first_line "$name" "$work/$name.out" >/dev/null
  echo "$port" >"$work/$name.port"
}
port_of() { cat "$work/$1.port"; }

tools_list='{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
list_workers='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_workers","arguments":{}}}'

for workers in 20 1000; do
  QT_QPA_PLATFORM=offscreen start "ours$workers" "$build/tests/tolvik-mcp-serve" --port PORT --workers "$workers"
done
token_of() { # server name → its MCP token; none for the others
  [ -f "$work/$1.out" ] && [[ $1 == ours* ]] &&
    python3 -c 'import json,sys; print(json.loads(sys.argv[1])["token"])' "$(head -n1 "$work/$1.out")"
  return 0
}

call() { # server body → answer body of ours
  curl -sS -X POST "http://127.0.0.1:$(port_of "$1")/mcp" -H "Authorization: Bearer $(token_of "$1")" \
    -H "Content-Type: application/json" -H "Accept: application/json, text/event-stream" -d "$2"
}
# Our answers: the bare servers send them as they are, the SDK servers send
# their results again.
call ours20 "$tools_list" >"$work/tools_list.answer"
call ours20 "$list_workers" >"$work/list_workers20.answer"
call ours1000 "$list_workers" >"$work/list_workers1000.answer"
result_of() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["result"]; print(json.dumps(r[sys.argv[2]] if len(sys.argv)>2 else r))' "$@"; }
result_of "$work/tools_list.answer" tools >"$work/tools.json"
result_of "$work/list_workers20.answer" >"$work/call20.json"
result_of "$work/list_workers1000.answer" >"$work/call1000.json"
echo "answers: tools/list $(wc -c <"$work/tools_list.answer") bytes, list_workers" \
  "$(wc -c <"$work/list_workers20.answer") bytes over 20 Workers," \
  "$(wc -c <"$work/list_workers1000.answer") bytes over 1,000"

start bare_tools "$build/bare_server" PORT "$work/tools_list.answer"
start bare_twin "$build/bare_server" PORT "$work/tools_list.answer"
start bare_lw20 "$build/bare_server" PORT "$work/list_workers20.answer"
start bare_lw1000 "$build/bare_server" PORT "$work/list_workers1000.answer"
for workers in 20 1000; do
  start "sdk$workers" node "$root/tests/interop/sdk_baseline_server.mjs" PORT "$work/tools.json" "$work/call$workers.json"
done

results="$work/results"
measure() { # row label server body connections [seconds] [round]
  local threads=$(( $5 < 4 ? $5 : 4 ))
  local out
  out=$(BODY="$4" TOKEN="$(token_of "$3")" wrk -t"$threads" -c"$5" -d"${6:-$seconds}s" --latency \
        -s bench/listener/request.lua "http://127.0.0.1:$(port_of "$3")/mcp")
  local rps p50 p99 lost
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  lost=$(awk '/^unanswered:/ {print $2}' <<<"$out")
  printf '%-22s %-5s %4s conn  %10s req/s  p50 %9s  p99 %9s  unanswered %s\n' "$1" "$2" "$5" "$rps" "$p50" "$p99" "$lost"
  echo "$1|$2|$5|${7:-1}|$rps|$p99|$lost|$p50" >>"$results"
}

beside() { # label server seconds-before hostile.py's arguments (PORT: the server's port) [round] → the good client's row, then the hostile clients' line
  local label=$1 server=$2 before=$3; shift 3
  local round=1 last=${!#}
  if [[ $last == round=* ]]; then round=${last#round=}; set -- "${@:1:$#-1}"; fi
  local port; port=$(port_of "${server}20")
  python3 bench/listener/hostile.py "${@//PORT/$port}" >"$work/hostile.out" &
  local hostile_pid=$!
  sleep "$before"
  measure "$label" "$server" "${server}20" "$tools_list" 1 "$seconds" "$round"
  wait "$hostile_pid"
  printf '%-22s %-5s %s\n' "" "" "$(cat "$work/hostile.out")"
}

bounded_shapes() { # 200 clients of each bounded head shape beside one good client, in turns with plain ones
  echo "-- 200 clients of heads just within the bounds, each shape in turn with plain ones, beside one good client (tools/list)"
  mapfile -t shapes < <(python3 bench/listener/hostile.py shapes)
  for round in $(seq "$rounds"); do
    for shape in "${shapes[@]}"; do
      [ "$shape" = plain ] && continue
      local pair=("plain" "$shape")
      ((round % 2)) || pair=("$shape" "plain")
      for each in "${pair[@]}"; do
        beside "200 $each" ours 2 shapes PORT $((seconds + 3)) "$each" 200 "round=$round.$shape"
      done
    done
  done
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
everything() {
for connections in 1 16 64; do
  for row in tools_list lw20 lw1000; do
    case $row in
      tools_list) body=$tools_list; ours=ours20; sdk=sdk20; bare=bare_tools ;;
      lw20) body=$list_workers; ours=ours20; sdk=sdk20; bare=bare_lw20 ;;
      lw1000) body=$list_workers; ours=ours1000; sdk=sdk1000; bare=bare_lw1000 ;;
    esac
    for round in $(seq "$rounds"); do
      if ((round % 2)); then
        measure "$row" ours "$ours" "$body" "$connections" "$seconds" "$round"
        measure "$row" bare "$bare" "$body" "$connections" "$seconds" "$round"
      else
        measure "$row" bare "$bare" "$body" "$connections" "$seconds" "$round"
        measure "$row" ours "$ours" "$body" "$connections" "$seconds" "$round"
      fi
    done
    measure "$row" sdk "$sdk" "$body" "$connections"
  done
done

echo "-- the machine's own spread: the bare server beside an identical one (tools/list)"
for connections in 1 16; do
  for round in $(seq "$rounds"); do
    if ((round % 2)); then pair=(bare_tools bare_twin); else pair=(bare_twin bare_tools); fi
    for server in "${pair[@]}"; do
      measure spread "${server#bare_}" "$server" "$tools_list" "$connections" "$seconds" "$round"
    done
  done
done

echo "-- many clients at once (complete requests, tools/list)"
for connections in 64 200; do
  measure "many clients" ours ours20 "$tools_list" "$connections"
  measure "many clients" sdk sdk20 "$tools_list" "$connections"
done
for server in ours sdk; do
  printf '%-22s %-5s ' "2000 at once" "$server"
  python3 bench/listener/hostile.py burst "$(port_of "${server}20")" 2000 "$tools_list" "$(token_of "${server}20")"
done

echo "-- 300 slow senders beside one good client (tools/list)"
for server in ours sdk; do
  beside "beside 300 slow" "$server" 2 slow PORT 300 $((seconds + 4))
done

echo "-- 1 MB heads without a token, refused past the bounds, one after another, beside one good client (tools/list)"
for shape in repeated plain; do
  for server in ours sdk; do
    beside "beside refused $shape" "$server" 1 heads PORT $((seconds + 2)) "$shape"
  done
done
}
[ "$part" = shapes ] || everything
bounded_shapes
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$results" "$part" <<'PY'
import statistics, sys
runs = {}
p50s = {}
for line in open(sys.argv[1]):
    row, server, conn, round_, rps, p99, lost, p50 = line.strip().split("|")
    runs.setdefault((row, server, conn), {})[round_] = (float(rps), p99)
    p50s.setdefault((row, server, conn), {})[round_] = p50
def microseconds(text):
    for unit, factor in (("us", 1), ("ms", 1000), ("s", 1000000)):
        if text.endswith(unit):
            return float(text[: -len(unit)]) * factor
    return float("nan")
names = {"tools_list": "tools/list", "lw20": "list_workers, 20 Workers", "lw1000": "list_workers, 1,000 Workers"}
shapes = sorted({row[len("200 "):] for row, server, conn in runs if row.startswith("200 ") and row != "200 plain"})
if shapes:
    print()
    print("the good client beside 200 clients of a shape over beside 200 clients of plain heads, the same round")
    print("(p50 and p99; the median of the rounds' ratios, each round's in brackets)")
    plain = runs[("200 plain", "ours", "1")]
    plain50 = p50s[("200 plain", "ours", "1")]
    for shape in shapes:
        rounds = runs[(f"200 {shape}", "ours", "1")]
        rounds50 = p50s[(f"200 {shape}", "ours", "1")]
        r50 = [microseconds(rounds50[r]) / microseconds(plain50[r]) for r in sorted(rounds) if r in plain50]
        r99 = [microseconds(rounds[r][1]) / microseconds(plain[r][1]) for r in sorted(rounds) if r in plain]
        p50 = statistics.median(microseconds(v) for v in rounds50.values())
        print(f"{shape:32} p50 {statistics.median(r50):5.2f} [{' '.join(f'{x:.2f}' for x in r50)}]  "
              f"p99 {statistics.median(r99):5.2f} [{' '.join(f'{x:.2f}' for x in r99)}]  p50 {p50:.0f}us")
if sys.argv[2] == "shapes":
    sys.exit(0)
print()
print("ours/bare: the median of the rounds' ratios (each round's in brackets); ours p99: the rounds' median")
print(f"{'':30} {'conn':>4}  {'ours/bare':>9}  {'rounds':<20} {'ours/SDK':>8}  {'ours p99':>9}")
for conn in ("1", "16", "64"):
    for row, name in names.items():
        ours, bare = runs[(row, "ours", conn)], runs[(row, "bare", conn)]
        sdk = runs[(row, "sdk", conn)]["1"][0]
        ratios = [ours[r][0] / bare[r][0] for r in sorted(ours) if r in bare]
        ours_rps = statistics.median(v[0] for v in ours.values())
        p99 = statistics.median(microseconds(v[1]) for v in ours.values())
        shown = " ".join(f"{r:.2f}" for r in ratios)
        print(f"{name:30} {conn:>4}  {statistics.median(ratios):9.2f}  [{shown}]{'':{max(0, 17 - len(shown))}} "
              f"{ours_rps / sdk:7.1f}x  {p99:7.0f}us")
print()
print("bare/bare: the bare server against an identical one in the same turns, how far the machine alone")
print("moves a ratio")
for conn in ("1", "16"):
    tools, twin = runs[("spread", "tools", conn)], runs[("spread", "twin", conn)]
    ratios = [tools[r][0] / twin[r][0] for r in sorted(tools) if r in twin]
    shown = " ".join(f"{r:.2f}" for r in ratios)
    print(f"{'bare/bare, tools/list':30} {conn:>4}  {statistics.median(ratios):9.2f}  [{shown}]")
PY
