#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and UBSan,
# and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${KIVROTAN_TEST_BUILD_DIR:-build-test}
# A new build folder uses Ninja, which compiles a target's files while the
# libraries it links are still being built (an existing folder keeps the
# generator it was made with).
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
jobs=$(nproc)
# Test builds point every service origin at loopback ports where nothing
# listens, so no test can reach off the machine. WhatsApp Web is a loopback
# https origin whose test certificate the end-to-end test makes at run time.
# -O1 with line tables only: the sanitizers' usual level, and about half the
# compile time of -O2 -g while reports keep file and line.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVROTAN_SANITIZE=ON -DKIVROTAN_TESTS=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DKIVROTAN_WEB_ORIGIN=http://127.0.0.1:9 -DKIVROTAN_UPDATE_ORIGIN=http://127.0.0.1:9 \
  -DKIVROTAN_WHATSAPP_ORIGIN=https://127.0.0.3:47903 \
  -DKIVROTAN_WHATSAPP_TEST_CERTIFICATE="$(realpath -m "$build")/test-certs/whatsapp.pem" >/dev/null
cmake --build "$build" -j"$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
cd "$build"
ctest --output-on-failure -j"$jobs" --timeout 300 "$@"
