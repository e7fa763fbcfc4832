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

# Fuzz targets are built with clang and each runs for a bounded time from seeds made here,
# side by side, in fork mode: a timeout is noted and skipped, a crash (or leak) fails CI.
if ls tools/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKAVRO_FUZZ=ON -DKAVRO_TESTS=OFF -DKAVRO_BENCH=OFF >/dev/null
  cmake --build build/fuzz -j"$jobs"
  fuzz_seconds=${KAVRO_FUZZ_SECONDS:-60}
  fuzz=build/fuzz/run
  rm -rf "$fuzz"
  mkdir -p "$fuzz"
  tools/fuzz/make_seeds.sh "$fuzz/seeds"
  targets=(tools/fuzz/*_fuzz.cpp)
  forks=$(( jobs / ${#targets[@]} ))
  [ "$forks" -ge 1 ] || forks=1
  pids=()
  for src in "${targets[@]}"; do
    name=$(basename "$src" .cpp)
    seeds="$fuzz/seeds/${name%_fuzz}"
    mkdir -p "$fuzz/$name/corpus" "$fuzz/$name/crashes" "$seeds"
    ASAN_OPTIONS=detect_leaks=1 "build/fuzz/tools/$name" -fork="$forks" -ignore_timeouts=1 -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -max_total_time="$fuzz_seconds" \
      -artifact_prefix="$fuzz/$name/crashes/" "$fuzz/$name/corpus" "$seeds" >"$fuzz/$name.log" 2>&1 &
    pids+=($!)
  done
  fuzz_failed=0
  for i in "${!pids[@]}"; do
    name=$(basename "${targets[$i]}" .cpp)
    if ! wait "${pids[$i]}"; then
      echo "fuzz target $name found a crash; see $fuzz/$name.log and $fuzz/$name/crashes" >&2
      tail -n 40 "$fuzz/$name.log" >&2
      fuzz_failed=1
    fi
  done
  [ "$fuzz_failed" -eq 0 ]
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900

# Under ThreadSanitizer, only the tests that run threads are built and run: the demuxer's
# file-analysis worker thread (the passes that share a file reader with the caller's
# thread) and many conversions in one process (the handle table's races).
tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_TSAN=ON -DKAVRO_BENCH=OFF >/dev/null
tsan_tests=(
  quarn_filehandlethreads_test
  quarn_fileparsebase_test
  quarn_tsfile_test
  quarn_psfile_test
  quarn_mp4file_test
  quarn_audiofile_test
  quarn_asffile_test
  quarn_ifvfile_test
  volmex_vxthreads_test
  quarn_hkh4asf_test
  quarn_starfile_test
  quarn_asfn264_test
)
cmake --build "$tsan" -j"$jobs" --target "${tsan_tests[@]}"
export TSAN_OPTIONS=halt_on_error=1
"$tsan/tests/quarn_filehandlethreads_test"
"$tsan/tests/quarn_fileparsebase_test" --gtest_filter='*During*'
"$tsan/tests/quarn_tsfile_test" --gtest_filter='*During*'
"$tsan/tests/quarn_mp4file_test" --gtest_filter='*During*'
"$tsan/tests/quarn_audiofile_test" --gtest_filter='*During*'
"$tsan/tests/quarn_asffile_test" --gtest_filter='*During*'
"$tsan/tests/quarn_hkh4asf_test" --gtest_filter='*During*'
"$tsan/tests/quarn_asfn264_test" --gtest_filter='*During*'
"$tsan/tests/quarn_ifvfile_test" --gtest_filter='*During*'
"$tsan/tests/quarn_psfile_test" --gtest_filter='*During*'
"$tsan/tests/quarn_starfile_test" --gtest_filter='*During*'
"$tsan/tests/volmex_vxthreads_test"

# The memory figures of many conversions, without any sanitizer (their allocators change
# what is measured): only that test is built.
plain=build/plain
cmake -S . -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_BENCH=OFF >/dev/null
cmake --build "$plain" -j"$jobs" --target volmex_vxmemory_test
"$plain/tests/volmex_vxmemory_test"
