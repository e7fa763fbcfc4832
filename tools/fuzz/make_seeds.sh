#!/usr/bin/env bash
# Makes the fuzz seeds at run time (no media is kept in the tree): small real files of every
# format the stream readers take, G.711 audio with clicks among them, each behind the few
# bytes with which a fuzz target chooses its path.
# Usage: make_seeds.sh <dir>; fills <dir>/quarn, <dir>/quarnfile, <dir>/volmex and <dir>/codecs.
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out/quarn" "$out/quarnfile" "$out/volmex" "$out/codecs"
ff() { ffmpeg -nostdin -v error -y "$@"; }

v="-f lavfi -i testsrc=size=96x64:rate=25:duration=0.6"
a="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.6"
clicks="aevalsrc='if(lt(mod(t,0.5),0.003),0.95*sin(2*PI*1500*t),0)+0.02*sin(2*PI*440*t)':s=8000:d=1.2"

ff $v $a -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 5 -c:a aac -b:a 24k -f mpegts "$tmp/av.ts"
ff $v $a -pix_fmt yuv420p -c:v mpeg2video -g 5 -c:a mp2 -f vob "$tmp/av.ps"
ff $v $a -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 5 -c:a aac -b:a 24k -f flv "$tmp/av.flv"
ff $v $a -pix_fmt yuv420p -c:v mpeg4 -g 5 -c:a pcm_alaw -f avi "$tmp/av.avi"
ff $v $a -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 5 -vtag H264 -c:a aac -b:a 24k -f asf "$tmp/av.asf"
ff -f lavfi -i "$clicks" -c:a pcm_alaw -f wav "$tmp/clicks_alaw.wav"
ff -f lavfi -i "$clicks" -c:a pcm_s16le -f wav "$tmp/clicks_s16.wav"
ff $a -c:a aac -b:a 24k -f adts "$tmp/tone.aac"
ff $v -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 5 -bf 2 -f h264 "$tmp/v.h264"
ff $v -pix_fmt yuv420p -c:v libx265 -preset ultrafast -x265-params keyint=5:bframes=2:log-level=error -f hevc "$tmp/v.h265"
ff $v -pix_fmt yuv420p -c:v mpeg2video -g 5 -f mpeg2video "$tmp/v.m2v"
ff $v -pix_fmt yuv420p -c:v mpeg4 -g 5 -f m4v "$tmp/v.m4v"
ff $v -pix_fmt yuvj420p -c:v mjpeg -f mjpeg "$tmp/v.mjpeg"
ff $v $a -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 5 -bf 2 -c:a aac -b:a 24k -movflags +faststart "$tmp/av.mp4"
ff -f lavfi -i "$clicks" -c:a pcm_alaw -f alaw "$tmp/clicks.alaw"
ff -f lavfi -i "$clicks" -f s16le "$tmp/clicks.pcm"
ff -f lavfi -i "$clicks" -c:a aac -b:a 32k -f adts "$tmp/clicks.aac"
ff -f lavfi -i "$clicks" -c:a g723_1 -b:a 6300 -f g723_1 "$tmp/clicks.g723"
# HIK PS behind its media-info head, packed the way HIK's equipment writes it.
root=$(cd "$(dirname "$0")/../.." && pwd)
ff $v -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 5 -x264-params aud=1 -f h264 "$tmp/hik.h264"
ff $a -c:a pcm_alaw -f alaw "$tmp/hik.alaw"
python3 "$root/tests/quarn/PS/make_ps.py" "$tmp/hik.ps" --video h264 "$tmp/hik.h264" --audio alaw "$tmp/hik.alaw" \
  --split 700 --hik --imkh
rm -f "$tmp/hik.h264" "$tmp/hik.alaw"
ff -f lavfi -i "$clicks" -ar 48000 -c:a libopus -b:a 32k -f opus "$tmp/clicks.opus"

seed() {  # seed <dir> <name> <prefix bytes as \x escapes> <file>
  { printf "$3"; cat "$4"; } >"$1/$2"
}
for f in "$tmp"/*.ts "$tmp"/*.ps "$tmp"/*.flv "$tmp"/*.avi "$tmp"/*.wav "$tmp"/*.aac "$tmp"/v.*; do
  name=$(basename "$f")
  seed "$out/quarn" "$name" '\x00\x07' "$f"        # detection, small pieces
  seed "$out/quarn" "$name.whole" '\x20\x07' "$f"  # detection, one piece
  # Detection to raw frames, PS, TS and MP4.
  for t in 00 20 70 b0; do seed "$out/volmex" "$name.$t" "\\x$t\\x05\\x00" "$f"; done
done
# File handles over the files they read: detection with the index pass, the base read
# and a slice of the middle half.
for f in "$tmp"/clicks_s16.wav "$tmp"/av.asf "$tmp"/v.* "$tmp"/*.ps "$tmp"/*.ts "$tmp"/*.flv "$tmp"/av.mp4; do
  name=$(basename "$f")
  for t in 00 10 20; do seed "$out/quarnfile" "$name.$t" "\\x$t\\x40\\x80" "$f"; done
done
# RTP as GStreamer's payloaders send it, framed by rtpstreampay: mode 0x40, then the block's
# codecs (video low nibble: 0 H.264, 1 H.265, 2 MPEG-2; audio high nibble: 0 AAC, 1 G.711 A,
# 2 MP2), flags (rate 48000 or 8000) and the payload types.
gst() { gst-launch-1.0 -q "$@" >/dev/null 2>&1; }
vsrc="videotestsrc num-buffers=15 ! video/x-raw,width=96,height=64,framerate=25/1"
asrc="audiotestsrc num-buffers=15 ! audio/x-raw,rate=48000,channels=2"
rtp() {  # rtp <name> <config bytes> <pipeline...>
  local name=$1 cfg=$2; shift 2
  if gst "$@" ! rtpstreampay ! filesink location="$tmp/$name"; then
    seed "$out/quarn" "$name" "\\x40\\x00$cfg" "$tmp/$name"
  fi
}
if command -v gst-launch-1.0 >/dev/null; then
  rtp h264.rtp '\x00\x40\x60\x61' $vsrc ! x264enc key-int-max=5 bframes=2 ! rtph264pay mtu=400 pt=96
  rtp h265.rtp '\x01\x40\x60\x61' $vsrc ! x265enc key-int-max=5 ! rtph265pay mtu=400 pt=96
  rtp aac.rtp '\x00\x41\x60\x61' $asrc ! avenc_aac ! rtpmp4gpay mtu=400 pt=97
  rtp mp2.rtp '\x20\x40\x60\x0e' $asrc ! avenc_mp2 ! rtpmpapay
  rtp alaw.rtp '\x10\x00\x60\x08' audiotestsrc num-buffers=15 ! audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay
  # The MPEG-2 path, on the H.264 packets.
  if [ -f "$tmp/h264.rtp" ]; then seed "$out/quarn" mpv.rtp '\x40\x00\x02\x40\x60\x61' "$tmp/h264.rtp"; fi
fi
# Codec rows: G.711 a-law encoder and decoder, AAC encoder (8 kHz mono, 32 kbit/s, owned
# buffer sized for 320 bytes) and decoder; the clicks give the encoders their largest frames.
seed "$out/codecs" g711a_enc '\x00\x02\x05\x9f' "$tmp/clicks.pcm"
seed "$out/codecs" g711a_dec '\x01\x02\x05\x9f' "$tmp/clicks.alaw"
seed "$out/codecs" aac_enc '\x04\x02\x05\x9f' "$tmp/clicks.pcm"
seed "$out/codecs" aac_enc_own '\x84\x02\x85\x9f' "$tmp/clicks.pcm"
seed "$out/codecs" aac_dec '\x05\x02\x05\x9f' "$tmp/clicks.aac"
# Opus encoder and decoder at 48 kHz mono (the decoder takes each piece as one packet), and the
# G.723.1 decoder.
seed "$out/codecs" opus_enc '\x06\x52\x05\x9f' "$tmp/clicks.pcm"
seed "$out/codecs" opus_dec '\x07\x52\x85\x9f' "$tmp/clicks.opus"
seed "$out/codecs" g7231_dec '\x08\x02\x05\x9f' "$tmp/clicks.g723"
