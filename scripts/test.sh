#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
kavro_install_deps

jobs=$(nproc)
build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$jobs"

# Fuzz targets are built (not run) with clang, so they keep compiling.
if ls tools/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKAVRO_FUZZ=ON -DKAVRO_TESTS=OFF -DKAVRO_BENCH=OFF >/dev/null
  cmake --build build/fuzz -j"$jobs"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900
