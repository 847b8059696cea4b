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
echo "tolvik: $(cat "$out/tolvik.json")"
echo "bare:   $(cat "$out/bare.json")"
python3 - "$out/tolvik.json" "$out/bare.json" <<'PY'
import json, sys
t, b = (json.load(open(p)) for p in sys.argv[1:3])
print(f"RSS ratio (mean): {t['idleRSSMeanKB'] / b['idleRSSMeanKB']:.2f}")
print(f"tray shown: tolvik {t['trayShownMs']:.0f} ms, bare {b['trayShownMs']:.0f} ms")
print(f"idle CPU: tolvik {t['idleCPUPercent']:.4f} %, bare {b['idleCPUPercent']:.4f} % of a core")
PY
