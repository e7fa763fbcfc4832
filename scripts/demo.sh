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

# A short generated sample through the example converter: an MPEG-2 transport stream with
# H.264 and AAC in, an MP4 file out, summarised by ffprobe.
sample_dir=$(mktemp -d)
trap 'rm -rf "$sample_dir"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 \
  -c:v libx264 -g 25 -c:a aac -f mpegts "$sample_dir/in.ts"
"$build/tools/vxconvert" --to mp4 "$sample_dir/in.ts" "$sample_dir/out.mp4"
echo "MP4 summary (ffprobe):"
ffprobe -v error -count_packets \
  -show_entries format=format_name,duration,size:stream=index,codec_type,codec_name,width,height,nb_read_packets \
  -of compact "$sample_dir/out.mp4"
echo "targets and options: $build/tools/vxconvert --help"
