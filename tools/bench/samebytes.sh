#!/usr/bin/env bash
# Byte-identity check between two builds of vxconvert: converts no-B-frame sources to
# every program-stream, transport-stream and MP4 target with both, the wall clock pinned,
# and compares the outputs byte for byte. Run by hand, e.g. with a build of the previous
# tree as REF:
#   tools/bench/samebytes.sh REF_VXCONVERT NEW_VXCONVERT [WORKDIR]
set -euo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: $0 REF_VXCONVERT NEW_VXCONVERT [WORKDIR]" >&2
    exit 2
fi
ref=$1
new=$2
work=${3:-${TMPDIR:-/tmp}/vxsamebytes}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
export TZ=UTC

cc -O2 -shared -fPIC -o "$work/pin_time.so" "$here/preload/pin_time.c" -ldl

make_sources() {
    local s=$work/src
    [[ -s $s-h264.ts ]] || ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 \
        -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -map 0:v -map 1:a \
        -c:v libx264 -preset veryfast -bf 0 -g 50 -b:v 2M -c:a aac -b:a 96k -f mpegts "$s-h264.ts"
    [[ -s $s-h265.ts ]] || ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30000/1001 \
        -f lavfi -i sine=frequency=300:sample_rate=44100 -t 10 -map 0:v -map 1:a \
        -c:v libx265 -preset veryfast -x265-params bframes=0:log-level=error -c:a aac -ac 1 -f mpegts "$s-h265.ts"
    [[ -s $s-h264.flv ]] || ffmpeg -v error -y -i "$s-h264.ts" -c copy -f flv "$s-h264.flv"
    [[ -s $s-alaw.flv ]] || ffmpeg -v error -y -i "$s-h264.ts" -c:v copy -c:a pcm_alaw -ar 8000 -ac 1 \
        -f flv "$s-alaw.flv"
}
make_sources

targets="ts ps rzps pelmps kvps rnoxps rnoxts fimbts mp4 mov mp464 mov64 mp4_noseek"
same=0
differ=0
for src in "$work"/src-h264.ts "$work"/src-h265.ts "$work"/src-h264.flv "$work"/src-alaw.flv; do
    for t in $targets; do
        for api in proc file; do
            name=$(basename "$src").$t.$api
            rc_ref=0
            rc_new=0
            LD_PRELOAD=$work/pin_time.so "$ref" -q --api "$api" --to "$t" "$src" "$work/$name.ref" 2>/dev/null || rc_ref=$?
            LD_PRELOAD=$work/pin_time.so "$new" -q --api "$api" --to "$t" "$src" "$work/$name.new" 2>/dev/null || rc_new=$?
            if [[ $rc_ref -ne $rc_new ]]; then
                echo "DIFFER $name: exit $rc_ref before, $rc_new after"
                differ=$((differ + 1))
            elif [[ ! -e $work/$name.ref && ! -e $work/$name.new ]]; then
                same=$((same + 1))  # refused alike
            elif cmp -s "$work/$name.ref" "$work/$name.new"; then
                same=$((same + 1))
            else
                echo "DIFFER $name: $(cmp "$work/$name.ref" "$work/$name.new" 2>&1 | head -1)"
                differ=$((differ + 1))
            fi
            rm -f "$work/$name.ref" "$work/$name.new"
        done
    done
done
echo "$same identical, $differ different"
[[ $differ -eq 0 ]]
