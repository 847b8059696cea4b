#!/usr/bin/env bash
# Rewrites Tolvik/link-order.txt: the functions that Tolvik runs while it starts
# and then idles with its ticks against the tray benchmark's stand-in for
# Cloudflare, as a profile under callgrind sees them. Release builds link those
# functions side by side. Run it again when the start-up or the tick changes
# much; a function missing from the list only costs a few resident pages.
#
#   scripts/make-link-order.sh [idle seconds under callgrind, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
bash scripts/install-deps.sh >/dev/null
command -v valgrind >/dev/null || { echo "make-link-order.sh: needs valgrind" >&2; exit 1; }
bin=build/bench
out=$(mktemp -d)
# The build refuses an order naming functions the program no longer has, so
# the program to profile links without one; a failed run puts the old back.
cp Tolvik/link-order.txt "$out/old-link-order.txt"
keep="$out/old-link-order.txt"
trap 'cp "$keep" Tolvik/link-order.txt; rm -rf "$out"' EXIT
: >Tolvik/link-order.txt
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${JOBS:-$(nproc)}" --target tolvik tray_bench
scripts/test-session.sh --display -- "$bin/bench/tray_bench" --seconds "$seconds" -- \
  valgrind --tool=callgrind --dump-instr=yes --demangle=no --callgrind-out-file="$out/profile" \
  "$bin/Tolvik/tolvik" >/dev/null
python3 scripts/link-order.py "$out/profile" "$bin/Tolvik/tolvik" >"$out/link-order.txt"
keep="$out/link-order.txt"
