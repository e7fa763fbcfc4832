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

# A short generated sample through the example converter: raw H.264 in, an MPEG-2
# program stream out, summarised by ffprobe.
sample_dir=$(mktemp -d)
trap 'rm -rf "$sample_dir"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:d=2 -c:v libx264 -g 25 -bf 0 \
  -f h264 "$sample_dir/sample.h264"
"$build/tools/vxconvert" --to ps "$sample_dir/sample.h264" "$sample_dir/sample.ps"
echo "PS summary (ffprobe):"
ffprobe -v error -count_packets \
  -show_entries format=format_name,duration,size:stream=index,codec_type,codec_name,width,height,nb_read_packets \
  -of compact "$sample_dir/sample.ps"
echo "bytes in: $(stat -c %s "$sample_dir/sample.h264"), bytes out: $(stat -c %s "$sample_dir/sample.ps")"
