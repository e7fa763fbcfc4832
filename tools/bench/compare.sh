#!/usr/bin/env bash
# Whole-process comparison of vxconvert with ffmpeg's matching command on a realistic
# source: a 1080p25 H.264 stream with B-frames (libx264 veryfast, 4 Mb/s) and AAC in TS,
# made once, and FLV copies of it. Each path runs vxconvert (and REF, a second vxconvert
# such as a build of the previous tree, when given) and ffmpeg interleaved, RUNS times
# each, and prints the median wall times, ffmpeg's time over ours, the same for the CPU
# time (user + system, which a machine busy with other work disturbs less than the wall
# time), the peak RSS and the bytes vxconvert copies per input byte (memcpy/memmove
# counted through LD_PRELOAD). TS->MP4 runs twice: through the positioned callback, where
# vxconvert's own sink copies every piece it is given into its write buffer, and with the
# library writing the file itself (--api file).
# Every output's frame counts are checked with ffprobe before the table is printed.
# Run by hand on a quiet machine:
#   tools/bench/compare.sh [-n RUNS] [-m MINUTES] [-r REF_VXCONVERT] VXCONVERT [WORKDIR]
set -euo pipefail

runs=5
minutes=10
ref=""
while getopts "n:m:r:" opt; do
    case $opt in
    n) runs=$OPTARG ;;
    m) minutes=$OPTARG ;;
    r) ref=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [[ $# -lt 1 ]]; then
    echo "usage: $0 [-n RUNS] [-m MINUTES] [-r REF_VXCONVERT] VXCONVERT [WORKDIR]" >&2
    exit 2
fi
ours=$1
work=${2:-${TMPDIR:-/tmp}/vxcompare}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
cc -O2 -fno-builtin -fno-tree-loop-distribute-patterns -shared -fPIC -o "$work/count_copies.so" \
    "$here/preload/count_copies.c" -ldl

src=$work/src-${minutes}m
seconds=$((minutes * 60))
if [[ ! -s $src.ts ]]; then
    echo "making the ${minutes}-minute source (once)" >&2
    ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
        -t "$seconds" -map 0:v -map 1:a -c:v libx264 -preset veryfast -b:v 4M -maxrate 4M -bufsize 8M \
        -c:a aac -b:a 128k -ac 2 -f mpegts "$src.ts.part"
    mv "$src.ts.part" "$src.ts"
fi
[[ -s $src.flv ]] || ffmpeg -v error -y -i "$src.ts" -c copy -f flv "$src.flv"
[[ -s $src-alaw.flv ]] || ffmpeg -v error -y -i "$src.ts" -c:v copy -c:a pcm_alaw -ar 8000 -ac 1 -f flv "$src-alaw.flv"

# name | input | vxconvert arguments | ffmpeg output arguments | output extension
paths=(
    "TS->MP4|$src.ts|--to mp4|-c copy -f mp4|mp4"
    "TS->MP4 own file|$src.ts|--api file --to mp4|-c copy -f mp4|mp4"
    "TS->PS|$src.ts|--to ps|-an -c copy -f vob|mpg"
    "TS->TS|$src.ts|--to ts|-c copy -f mpegts|ts"
    "FLV->MP4|$src.flv|--to mp4|-c copy -f mp4|mp4"
    "A-law->AAC|$src-alaw.flv|--set Set_Audio_Encode=26 --set audio_bitrate=24000 --to mp4|-c:v copy -c:a aac -b:a 24k -f mp4|mp4"
)

# Runs a command, appends "seconds peak-KB cpu-seconds" to the file $1.
timed() {
    local out=$1
    shift
    /usr/bin/time -f "%e %M %U %S" -o "$out.t" "$@" >/dev/null 2>"$out.err" || {
        echo "failed: $*" >&2
        cat "$out.err" >&2
        exit 1
    }
    awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$out.t" >>"$out"
}

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

packets() {  # video and audio packet counts of a file, "v a"
    local v a
    v=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" | head -1)
    a=$(ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" | head -1)
    echo "${v:-0} ${a:-0}"
}

declare -A srcPackets
rows=()
for p in "${paths[@]}"; do
    IFS='|' read -r name in vxargs ffargs ext <<<"$p"
    key=$(echo "$name" | tr -c 'A-Za-z0-9\n' '_')
    rm -f "$work/$key".{ours,ref,ff}
    for ((i = 0; i < runs; ++i)); do
        # Every run writes a new file: replacing the last run's output would make ext4 flush
        # it at the rename (vxconvert) or at the close after truncation (ffmpeg), and time
        # the disk instead of the program.
        rm -f "$work/$key".{ours,ref,ff}."$ext"
        # shellcheck disable=SC2086
        timed "$work/$key.ours" "$ours" -q $vxargs "$in" "$work/$key.ours.$ext"
        if [[ -n $ref ]]; then
            # shellcheck disable=SC2086
            timed "$work/$key.ref" "$ref" -q $vxargs "$in" "$work/$key.ref.$ext"
        fi
        # shellcheck disable=SC2086
        timed "$work/$key.ff" ffmpeg -nostdin -v error -y -i "$in" $ffargs "$work/$key.ff.$ext"
    done
    # The copy count, in one more run of its own.
    rm -f "$work/$key.ours.$ext"
    # shellcheck disable=SC2086
    VXBENCH_COPIES=$work/$key.copies LD_PRELOAD=$work/count_copies.so "$ours" -q $vxargs "$in" "$work/$key.ours.$ext"
    inBytes=$(stat -L -c %s "$in")
    copies=$(awk -v c="$(cat "$work/$key.copies")" -v n="$inBytes" 'BEGIN { printf "%.2f", c / n }')

    # Every output carries the source's video frames, and audio where the path keeps it.
    [[ -n ${srcPackets[$in]:-} ]] || srcPackets[$in]=$(packets "$in")
    read -r sv sa <<<"${srcPackets[$in]}"
    for who in ours ref ff; do
        [[ -e $work/$key.$who.$ext ]] || continue
        read -r ov oa <<<"$(packets "$work/$key.$who.$ext")"
        if [[ $ov -ne $sv ]] || { [[ $name != TS-\>PS || $who != ff ]] && [[ $oa -eq 0 ]]; }; then
            echo "$name: $who output has $ov video / $oa audio packets, the source $sv / $sa" >&2
            exit 1
        fi
    done

    t_ours=$(awk '{print $1}' "$work/$key.ours" | median)
    m_ours=$(awk '{print $2}' "$work/$key.ours" | median)
    t_ff=$(awk '{print $1}' "$work/$key.ff" | median)
    m_ff=$(awk '{print $2}' "$work/$key.ff" | median)
    c_ours=$(awk '{print $3}' "$work/$key.ours" | median)
    c_ff=$(awk '{print $3}' "$work/$key.ff" | median)
    ratio=$(awk -v a="$t_ff" -v b="$t_ours" 'BEGIN { printf "%.2f", a / b }')
    cratio=$(awk -v a="$c_ff" -v b="$c_ours" 'BEGIN { printf "%.2f", a / b }')
    row="| $name | $t_ours s | $t_ff s | $ratio | $c_ours s | $c_ff s | $cratio |"
    if [[ -n $ref ]]; then
        t_ref=$(awk '{print $1}' "$work/$key.ref" | median)
        m_ref=$(awk '{print $2}' "$work/$key.ref" | median)
        rratio=$(awk -v a="$t_ff" -v b="$t_ref" 'BEGIN { printf "%.2f", a / b }')
        c_ref=$(awk '{print $3}' "$work/$key.ref" | median)
        crratio=$(awk -v a="$c_ff" -v b="$c_ref" 'BEGIN { printf "%.2f", a / b }')
        row="| $name | $t_ref s | $rratio | $t_ours s | $t_ff s | $ratio | $c_ref s | $crratio | $c_ours s | $c_ff s | $cratio | $(mb $m_ref) MB | $(mb $m_ours) MB | $(mb $m_ff) MB | $copies |"
    else
        row="$row $(mb $m_ours) MB | $(mb $m_ff) MB | $copies |"
    fi
    rows+=("$row")
    rm -f "$work/$key".*."$ext"
done

echo "source: $(basename "$src.ts"), $(stat -L -c %s "$src.ts") bytes; medians of $runs interleaved runs; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ -n $ref ]]; then
    echo "| path | before | ratio before | after | ffmpeg | ratio after | CPU before | CPU ratio before | CPU after | CPU ffmpeg | CPU ratio after | RSS before | RSS after | RSS ffmpeg | copied B per input B |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
else
    echo "| path | ours | ffmpeg | ratio | CPU ours | CPU ffmpeg | CPU ratio | RSS ours | RSS ffmpeg | copied B per input B |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
fi
printf '%s\n' "${rows[@]}"
