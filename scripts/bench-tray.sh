#!/usr/bin/env bash
# Start-up to tray icon, and idle memory and CPU while ticking against a local
# stand-in for Cloudflare, of Tolvik beside a bare Qt tray program, both built
# here in Release. Each runs in its own private session with a display.
#
#   scripts/bench-tray.sh [idle seconds, default 600]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
bash scripts/install-deps.sh >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${JOBS:-$(nproc)}" --target tolvik tray_bare tray_bench
bin=build/bench
out=$(mktemp -d)
scripts/test-session.sh --display -- "$bin/bench/tray_bench" --tolvik --seconds "$seconds" -- \
  "$bin/Tolvik/tolvik" >"$out/tolvik.json" &
scripts/test-session.sh --display -- "$bin/bench/tray_bench" --seconds "$seconds" -- \
  "$bin/bench/tray_bare" >"$out/bare.json" &
wait
echo "raw figures: $out"
python3 - "$out/tolvik.json" "$out/bare.json" <<'PY'
import json, sys
t, b = (json.load(open(p)) for p in sys.argv[1:3])
for name, r in (("tolvik", t), ("bare", b)):
    shown = {k: v for k, v in r.items() if k != "mappings"}
    print(f"{name}: {json.dumps(shown)}")
print(f"RSS ratio (mean of the samples): {t['idleRSSMeanKB'] / b['idleRSSMeanKB']:.2f}")
print("at the end (MB)      tolvik     bare   ratio")
for key, label in (("rssKB", "RSS"), ("pssKB", "PSS"), ("privateKB", "private")):
    tv, bv = t["end"][key], b["end"][key]
    print(f"  {label:<16} {tv / 1024:8.1f} {bv / 1024:8.1f} {tv / bv if bv else float('nan'):7.2f}")
print(f"tray shown: tolvik {t['trayShownMs']:.0f} ms, bare {b['trayShownMs']:.0f} ms")
print(f"idle CPU: tolvik {t['idleCPUPercent']:.4f} %, bare {b['idleCPUPercent']:.4f} % of a core "
      f"(over {t['idleSeconds']:.0f} s; {t['fakeCloudflareRequests']} requests to the fake)")
# Where the difference in resident memory lies, mapping by mapping (kB).
tm, bm = t["mappings"], b["mappings"]
zero = {"rssKB": 0, "pssKB": 0, "privateKB": 0}
rows = []
for name in set(tm) | set(bm):
    x, y = tm.get(name, zero), bm.get(name, zero)
    rows.append((x["rssKB"] - y["rssKB"], x["privateKB"] - y["privateKB"], x["pssKB"] - y["pssKB"],
                 x["rssKB"], y["rssKB"], name))
rows.sort(key=lambda row: -abs(row[0]))
shown = [row for row in rows if abs(row[0]) >= 100]
print("RSS difference by mapping (kB; rows of 100 kB or more)")
print(f"  {'Δ RSS':>7} {'Δ private':>9} {'Δ PSS':>7} {'tolvik':>7} {'bare':>7}  mapping")
for row in shown:
    print(f"  {row[0]:7d} {row[1]:9d} {row[2]:7d} {row[3]:7d} {row[4]:7d}  {row[5]}")
rest = [row for row in rows if abs(row[0]) < 100]
print(f"  {sum(r[0] for r in rest):7d} {sum(r[1] for r in rest):9d} {sum(r[2] for r in rest):7d} "
      f"{'':7} {'':7}  ({len(rest)} smaller rows)")
print(f"  {sum(r[0] for r in rows):7d} {sum(r[1] for r in rows):9d} {sum(r[2] for r in rows):7d} "
      f"{sum(r[3] for r in rows):7d} {sum(r[4] for r in rows):7d}  total")
PY
