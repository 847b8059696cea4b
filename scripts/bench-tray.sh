#!/usr/bin/env bash
# Start-up to tray icon, and idle memory, CPU and wake-ups while ticking
# against a local stand-in for Cloudflare, of Tolvik beside two floors, all
# built here in Release:
#   bare       a Qt tray program with Tolvik's 5-second timer and a 7-item menu;
#   libraries  the same, having also made one request through Qt Network to the
#              stand-in, read one secret through the keyring library and posted
#              one notification (the libraries any program of Tolvik's kind
#              loads), and drawing its icons from Tolvik's SVGs, watching the
#              network's reachability and linking libcrypto and fmt, as Tolvik
#              does whether signed in or not;
#   quiet      the libraries floor without the request.
# Tolvik runs signed out, beside the quiet floor (neither sends a request), and
# signed in to an account of 200 Workers, beside the libraries floor. Everything
# runs twice: with the stand-in speaking plain HTTP, and speaking HTTPS with a
# certificate made for this run, so that the two sides of a row load the same
# network libraries each time (over HTTPS a request loads the TLS libraries);
# each row lists the shared libraries only one side has mapped, which should
# be none.
# Last, Tolvik with 200 Workers runs once more under strace, which counts its
# madvise calls: in seconds with no request beside them (ticks with nothing
# newly freed) there should be none. Qt's OpenSSL backend trusts only
# the system's certificate folders (it ignores SSL_CERT_FILE and SSL_CERT_DIR),
# so the HTTPS runs happen in a private mount namespace whose /etc/ssl/certs
# holds just that certificate; nothing outside it changes.
# The programs run one after the other, each in its own private session with a
# display, in alternating order over RUNS rounds.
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
  [tolvik200]="$bin/Tolvik/tolvik"
  [bare]="$bin/bench/tray_bare"
  [libraries]="$bin/bench/tray_bare_libraries"
  [quiet]="$bin/bench/tray_bare_libraries --no-request"
)
declare -A options=(
  [tolvik]="--signed-out"
  [tolvik200]="--workers 200"
  [bare]=""
  [libraries]=""
  [quiet]="--signed-out"
)

# The stand-in's certificate for 127.0.0.1, and a folder that holds it as the
# only trusted root (by its hash name, as OpenSSL looks roots up).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$out/key.pem" -out "$out/cert.pem" 2>/dev/null
mkdir "$out/roots"
cp "$out/cert.pem" "$out/roots/$(openssl x509 -hash -noout -in "$out/cert.pem").0"
# As root a mount namespace is enough; anyone else also needs a user namespace.
unshare_flags=(--mount --propagation private)
[ "$(id -u)" -eq 0 ] || unshare_flags+=(--map-root-user)

measure() { # transport name output [tray_bench options…]
  local -a run=(scripts/test-session.sh --display -- "$bin/bench/tray_bench")
  # shellcheck disable=SC2206 # options and programs with their arguments are words
  run+=(${options[$2]} --seconds "$seconds" "${@:4}")
  if [ "$1" = tls ]; then
    # shellcheck disable=SC2206
    run+=(--tls "$out/cert.pem" "$out/key.pem" -- ${programs[$2]})
    unshare "${unshare_flags[@]}" -- sh -c 'mount --bind "$0" /etc/ssl/certs && exec "$@"' \
      "$out/roots" "${run[@]}" >"$3"
  else
    # shellcheck disable=SC2206
    run+=(-- ${programs[$2]})
    "${run[@]}" >"$3"
  fi
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  for transport in http tls; do
    order="tolvik tolvik200 libraries quiet"
    [ "$transport" = http ] && order="$order bare"
    [ $((round % 2)) -eq 0 ] && order=$(echo "$order" | tr ' ' '\n' | tac | tr '\n' ' ')
    for name in $order; do
      echo "round $round, $transport: $name"
      measure "$transport" "$name" "$out/$round-$transport-$name.json"
    done
  done
done
echo "madvise calls of Tolvik with 200 Workers, under strace"
command -v strace >/dev/null || { echo "bench-tray.sh: needs strace" >&2; exit 1; }
measure http tolvik200 "$out/madvise.json" --madvise
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "raw figures: $out"
python3 - "$out" "$rounds" <<'PY'
import json, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
load = lambda name: json.load(open(f"{out}/{name}.json"))
runs = {"bare": [load(f"{r}-http-bare") for r in range(1, rounds + 1)]}
for transport in ("http", "tls"):
    for p in ("tolvik", "tolvik200", "libraries", "quiet"):
        runs[f"{transport}/{p}"] = [load(f"{r}-{transport}-{p}") for r in range(1, rounds + 1)]
median = statistics.median
def ratio(a, b):
    return a / b if b else float("nan")
metrics = (
    ("tray shown (ms)", lambda r: r["trayShownMs"]),
    ("idle CPU (‰ of a core)", lambda r: r["idleCPUPercent"] * 10),
    ("wake-ups per second", lambda r: r["wakeupsPerSecond"]),
    ("RSS, mean of samples (MB)", lambda r: r["idleRSSMeanKB"] / 1024),
    ("RSS at the end (MB)", lambda r: r["end"]["rssKB"] / 1024),
    ("PSS at the end (MB)", lambda r: r["end"]["pssKB"] / 1024),
    ("private at the end (MB)", lambda r: r["end"]["privateKB"] / 1024),
)
def libraries(r):
    return {name for name in r["mappings"] if ".so" in name}
for transport in ("http", "tls"):
    signed_out, w200, floor, quiet = (runs[f"{transport}/{p}"] for p in ("tolvik", "tolvik200", "libraries", "quiet"))
    print(f"\n{transport.upper()}: medians of {rounds} rounds; Tolvik signed out beside the floor without the request"
          f" (quiet), with 200 Workers beside the floor with it (librs., over {transport})")
    print(f"  {'':26} {'signed out':>10} {'200 Wkrs':>9} {'quiet':>8} {'librs.':>8} {'bare':>8}  {'×quiet':>7} {'×librs.':>7}"
          f"  (per round, signed out ×quiet | 200 Workers ×librs.)")
    for label, get in metrics:
        t, w, q, l, b = ([get(r) for r in rs] for rs in (signed_out, w200, quiet, floor, runs["bare"]))
        rounds_out = ", ".join(f"{ratio(x, y):.2f}" for x, y in zip(t, q))
        rounds_200 = ", ".join(f"{ratio(x, y):.2f}" for x, y in zip(w, l))
        print(f"  {label:<26} {median(t):10.2f} {median(w):9.2f} {median(q):8.2f} {median(l):8.2f} {median(b):8.2f}"
              f"  {ratio(median(t), median(q)):7.2f} {ratio(median(w), median(l)):7.2f}"
              f"  ({rounds_out} | {rounds_200})")
    # Like for like: the shared libraries each side had mapped at the end, in
    # every round. One on one side only means the floor does not do what
    # Tolvik does, and the row's ratios weigh that library too.
    for rs, fs, label, floor_label in ((signed_out, quiet, "signed out", "quiet"), (w200, floor, "200 Workers", "librs.")):
        only_tolvik = set().union(*(libraries(r) - libraries(f) for r, f in zip(rs, fs)))
        only_floor = set().union(*(libraries(f) - libraries(r) for r, f in zip(rs, fs)))
        print(f"  libraries, {label} − {floor_label}: only Tolvik: {', '.join(sorted(only_tolvik)) or 'none'};"
              f" only the floor: {', '.join(sorted(only_floor)) or 'none'}")
    last = w200[-1]
    print(f"  200 Workers, last round: {last['requestsWhileIdle']} requests over {last['idleSeconds']:.0f} s"
          f" of idling ({last['fakeCloudflareRequests']} with the start): "
          + ", ".join(f"{kind} {n}" for kind, n in sorted(last["requestsWhileIdleByKind"].items())))
    q = last["betweenPolls"]
    print(f"  200 Workers between polls: {q['cpuPercent']:.4f} % CPU, {q['wakeupsPerSecond']:.2f} wake-ups/s"
          f" (over {q['seconds']:.0f} s)")
    for rs, label in ((w200, "200 Workers"), (signed_out, "signed out"), (floor, "libraries floor")):
        threads = sorted(rs[-1]["wakeupsPerSecondByThread"].items(), key=lambda kv: -kv[1])
        print(f"  wake-ups/s by thread, {label}: " + ", ".join(f"{n} {v:.2f}" for n, v in threads if v >= 0.005))
    # Where the difference in resident memory lies, mapping by mapping (kB,
    # the median of the rounds for each mapping): Tolvik against its floor.
    zero = {"rssKB": 0, "pssKB": 0, "privateKB": 0}
    def by_mapping(rs):
        names = set().union(*(r["mappings"] for r in rs))
        return {n: {k: median(r["mappings"].get(n, zero)[k] for r in rs) for k in zero} for n in names}
    for rs, fs, label, floor_label in ((signed_out, quiet, "signed out", "quiet floor"),
                                       (w200, floor, "200 Workers", "libraries floor")):
        tm, fm = by_mapping(rs), by_mapping(fs)
        rows = []
        for name in set(tm) | set(fm):
            x, y = tm.get(name, zero), fm.get(name, zero)
            rows.append((x["rssKB"] - y["rssKB"], x["privateKB"] - y["privateKB"], x["pssKB"] - y["pssKB"],
                         x["rssKB"], y["rssKB"], name))
        rows.sort(key=lambda row: -abs(row[0]))
        print(f"  RSS difference by mapping, Tolvik {label} − {floor_label}, {transport}"
              " (kB, median of rounds; rows of 100 kB or more)")
        print(f"    {'Δ RSS':>7} {'Δ private':>9} {'Δ PSS':>7} {'tolvik':>7} {'floor':>7}  mapping")
        for row in (row for row in rows if abs(row[0]) >= 100):
            print(f"    {row[0]:7.0f} {row[1]:9.0f} {row[2]:7.0f} {row[3]:7.0f} {row[4]:7.0f}  {row[5]}")
        rest = [row for row in rows if abs(row[0]) < 100]
        print(f"    {sum(r[0] for r in rest):7.0f} {sum(r[1] for r in rest):9.0f} {sum(r[2] for r in rest):7.0f} "
              f"{'':7} {'':7}  ({len(rest)} smaller rows)")
        print(f"    {sum(r[0] for r in rows):7.0f} {sum(r[1] for r in rows):9.0f} {sum(r[2] for r in rows):7.0f} "
              f"{sum(r[3] for r in rows):7.0f} {sum(r[4] for r in rows):7.0f}  total")
m = load("madvise")
a = m["madvise"]
print(f"\nmadvise calls, Tolvik with 200 Workers under strace over {m['idleSeconds']:.0f} s after the warm-up,"
      f" {m['requestsWhileIdle']} requests: {a['betweenPolls']:.0f} in {a['secondsBetweenPollsWithCalls']:.0f} of"
      f" {m['betweenPolls']['seconds']:.0f} seconds between polls, {a['nearPolls']:.0f} in"
      f" {a['secondsNearPollsWithCalls']:.0f} seconds beside a request")
PY
