#!/usr/bin/env bash
# Start-up to tray icon, and idle memory, CPU and wake-ups while ticking
# against a local stand-in for Cloudflare, of Tolvik beside two floors, all
# built here in Release:
#   bare       a Qt tray program with Tolvik's 5-second timer and a 7-item menu;
#   libraries  the same, having also made one HTTPS request through Qt Network,
#              read one secret through the keyring library and posted one
#              notification (the libraries any program of Tolvik's kind loads).
# The programs run one after the other, each in its own private session with a
# display, in alternating order over RUNS rounds; then one more run of Tolvik
# signed in to an account of 200 Workers.
#
#   scripts/bench-tray.sh [idle seconds per run, default 600] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
rounds=${2:-3}
bash scripts/install-deps.sh >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${JOBS:-$(nproc)}" --target tolvik tray_bare tray_bare_libraries tray_bench
bin=build/bench
out=$(mktemp -d)
declare -A programs=(
  [tolvik]="$bin/Tolvik/tolvik"
  [bare]="$bin/bench/tray_bare"
  [libraries]="$bin/bench/tray_bare_libraries"
)
measure() { # name workers output
  scripts/test-session.sh --display -- "$bin/bench/tray_bench" --workers "$2" --seconds "$seconds" -- \
    "${programs[$1]}" >"$3"
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order="tolvik bare libraries"; else order="libraries bare tolvik"; fi
  for name in $order; do
    echo "round $round: $name"
    measure "$name" 0 "$out/$round-$name.json"
  done
done
echo "200 Workers: tolvik"
measure tolvik 200 "$out/workers200-tolvik.json"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "raw figures: $out"
python3 - "$out" "$rounds" <<'PY'
import json, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
load = lambda name: json.load(open(f"{out}/{name}.json"))
runs = {p: [load(f"{r}-{p}") for r in range(1, rounds + 1)] for p in ("tolvik", "bare", "libraries")}
w200 = load("workers200-tolvik")
metrics = (
    ("trayShownMs", "tray shown (ms)", lambda r: r["trayShownMs"]),
    ("idleCPUPercent", "idle CPU (‰ of a core)", lambda r: r["idleCPUPercent"] * 10),
    ("wakeupsPerSecond", "wake-ups per second", lambda r: r["wakeupsPerSecond"]),
    ("idleRSSMeanKB", "RSS, mean of samples (MB)", lambda r: r["idleRSSMeanKB"] / 1024),
    ("rssKB", "RSS at the end (MB)", lambda r: r["end"]["rssKB"] / 1024),
    ("pssKB", "PSS at the end (MB)", lambda r: r["end"]["pssKB"] / 1024),
    ("privateKB", "private at the end (MB)", lambda r: r["end"]["privateKB"] / 1024),
)
def ratio(a, b):
    return a / b if b else float("nan")
print(f"medians of {rounds} rounds     tolvik     bare  librs.  ×bare ×librs.  (per-round ×librs.)")
for key, label, get in metrics:
    t, b, l = ([get(r) for r in runs[p]] for p in ("tolvik", "bare", "libraries"))
    per_round = [ratio(x, y) for x, y in zip(t, l)]
    print(f"  {label:<26} {statistics.median(t):8.2f} {statistics.median(b):8.2f} {statistics.median(l):7.2f}"
          f" {ratio(statistics.median(t), statistics.median(b)):6.2f} {ratio(statistics.median(t), statistics.median(l)):6.2f}"
          f"  ({', '.join(f'{x:.2f}' for x in per_round)})")
print("tolvik signed in to an account of 200 Workers")
print(f"  requests to the stand-in: {w200['requestsWhileIdle']} over {w200['idleSeconds']:.0f} s of idling"
      f" ({w200['fakeCloudflareRequests']} with the start)")
print("  " + ", ".join(f"{kind} {n}" for kind, n in sorted(w200["requestsWhileIdleByKind"].items())))
print(f"  all the time:   {w200['idleCPUPercent']:.4f} % CPU, {w200['wakeupsPerSecond']:.2f} wake-ups/s")
q = w200["betweenPolls"]
print(f"  between polls:  {q['cpuPercent']:.4f} % CPU, {q['wakeupsPerSecond']:.2f} wake-ups/s (over {q['seconds']:.0f} s)")
print(f"  RSS at the end: {w200['end']['rssKB'] / 1024:.1f} MB "
      f"(×{ratio(w200['end']['rssKB'], statistics.median(r['end']['rssKB'] for r in runs['libraries'])):.2f} the libraries floor)")
for name, label in ((w200, "200 Workers"), (runs["tolvik"][-1], "no Workers"), (runs["libraries"][-1], "libraries floor"),
                    (runs["bare"][-1], "bare floor")):
    threads = sorted(name["wakeupsPerSecondByThread"].items(), key=lambda kv: -kv[1])
    print(f"  wake-ups/s by thread, {label}: " + ", ".join(f"{n} {v:.2f}" for n, v in threads if v >= 0.005))
# Where the difference in resident memory lies, mapping by mapping (kB), in
# the last round: Tolvik against the libraries floor.
tm, bm = runs["tolvik"][-1]["mappings"], runs["libraries"][-1]["mappings"]
zero = {"rssKB": 0, "pssKB": 0, "privateKB": 0}
rows = []
for name in set(tm) | set(bm):
    x, y = tm.get(name, zero), bm.get(name, zero)
    rows.append((x["rssKB"] - y["rssKB"], x["privateKB"] - y["privateKB"], x["pssKB"] - y["pssKB"],
                 x["rssKB"], y["rssKB"], name))
rows.sort(key=lambda row: -abs(row[0]))
print("RSS difference by mapping, tolvik − libraries floor (kB; rows of 100 kB or more)")
print(f"  {'Δ RSS':>7} {'Δ private':>9} {'Δ PSS':>7} {'tolvik':>7} {'floor':>7}  mapping")
for row in (row for row in rows if abs(row[0]) >= 100):
    print(f"  {row[0]:7d} {row[1]:9d} {row[2]:7d} {row[3]:7d} {row[4]:7d}  {row[5]}")
rest = [row for row in rows if abs(row[0]) < 100]
print(f"  {sum(r[0] for r in rest):7d} {sum(r[1] for r in rest):9d} {sum(r[2] for r in rest):7d} "
      f"{'':7} {'':7}  ({len(rest)} smaller rows)")
print(f"  {sum(r[0] for r in rows):7d} {sum(r[1] for r in rows):9d} {sum(r[2] for r in rows):7d} "
      f"{sum(r[3] for r in rows):7d} {sum(r[4] for r in rows):7d}  total")
PY
