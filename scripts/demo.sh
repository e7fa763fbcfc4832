#!/usr/bin/env bash
# Installs what is missing, builds the library and the example converter,
# and converts a generated sample.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
kavro_install_deps

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRO_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "built: $build/libvolmex.so"
