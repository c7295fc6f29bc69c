#!/usr/bin/env bash
# Local API benchmarks: GET /api/health throughput of the program against a
# bare Beast server (wrk), and the publish-to-200-stream-clients delay.
# Everything runs on loopback and stops by itself.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
duration="${DURATION:-10s}"
connections="${CONNECTIONS:-64}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKIVROTAN_BENCH=ON -DKIVROTAN_TESTS=OFF >/dev/null 2>&1
cmake --build "$build" --target kivrotan bare_health_server sse_fanout_bench -j"$(nproc)" >/dev/null 2>&1

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for_url() {  # file -> prints the http://127.0.0.1:PORT found in it
  for _ in $(seq 1 600); do
    url="$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$1" | tail -1 || true)"
    if [ -n "$url" ]; then echo "$url"; return 0; fi
    sleep 0.05
  done
  echo "no address in $1" >&2; return 1
}

HOME="$work" XDG_DATA_HOME="$work/data" KIVROTAN_HEADLESS=1 "$build/src/kivrotan" >"$work/app.out" 2>&1 &
pids+=($!)
app_url="$(wait_for_url "$work/app.out")"
"$build/bench/bare_health_server" 4 >"$work/bare.out" 2>&1 &
pids+=($!)
bare_url="$(wait_for_url "$work/bare.out")"

run_wrk() {
  wrk -t2 -c"$connections" -d"$duration" -s "$root/bench/health.lua" "$1/api/health" | grep requests_per_sec | cut -d= -f2
}
wrk -t2 -c"$connections" -d2s -s "$root/bench/health.lua" "$app_url/api/health" >/dev/null  # warm-up
wrk -t2 -c"$connections" -d2s -s "$root/bench/health.lua" "$bare_url/api/health" >/dev/null
app_rps="$(run_wrk "$app_url")"
bare_rps="$(run_wrk "$bare_url")"
ratio="$(awk -v a="$app_rps" -v b="$bare_rps" 'BEGIN { printf "%.1f", 100 * a / b }')"
echo "GET /api/health: program ${app_rps} req/s, bare Beast ${bare_rps} req/s, ratio ${ratio}%"

"$build/bench/sse_fanout_bench" 200 200
