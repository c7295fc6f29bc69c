#!/usr/bin/env bash
# Installs what is needed, builds the program and runs it with the arguments
# given here. With no display it runs headless: the local API and the store,
# without window or tray.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${KIVROTAN_BUILD_DIR:-build-release}
# A new build folder uses Ninja (an existing one keeps its generator).
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKIVROTAN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target kivrotan
# The top CMakeLists.txt builds every program into <build>/src.
program="$build/src/kivrotan"
if [ ! -x "$program" ]; then
  echo "run.sh: o programa não foi encontrado em $program depois da compilação." >&2
  exit 1
fi
exec "$program" "$@"
