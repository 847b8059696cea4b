#!/usr/bin/env bash
# Fuzzes the local listener's HTTP request reading and answer writing with
# libFuzzer (Debian's clang), under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz-http-wire.sh [seconds]     (default 600)
# The corpus is kept in build/fuzz/corpus; a crash leaves its input in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
out=build/fuzz
mkdir -p "$out/corpus"
if ! command -v clang++ >/dev/null; then
  echo "fuzz-http-wire: clang++ is needed (apt-get install clang)" >&2
  exit 1
fi

# Seeds: a few well-formed and refused requests.
printf '\x00POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}' >"$out/corpus/seed-post"
printf '\x03POST /mcp HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nab' >"$out/corpus/seed-continue"
printf '\x10GET /mcp?x=1 HTTP/1.1\r\nA: 1\r\na: 2\r\nA: 3\r\nTransfer-Encoding: chunked\r\n\r\n' >"$out/corpus/seed-te"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I. tests/fuzz/http_wire_fuzz.cpp Tolvik/Platform/HTTPWire.cpp \
  TolvikCore/Support/Url.cpp TolvikCore/Support/UrlEncoding.cpp TolvikCore/Support/Text.cpp \
  TolvikCore/Support/Json.cpp TolvikCore/Cloudflare/HTTPRequest.cpp \
  -lfmt -o "$out/http_wire_fuzz"

"$out/http_wire_fuzz" -max_total_time="$seconds" -max_len=1100000 -rss_limit_mb=4096 \
  -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus"
