#!/usr/bin/env bash
# Installs what is needed, builds the program and runs it. With no display it
# runs headless: the local API and the store, without window or tray.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${KIVROTAN_BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKIVROTAN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target kivrotan
exec "$build/kivrotan" "$@"
