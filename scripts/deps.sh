#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when missing.
# Sourced by test.sh and demo.sh.
KAVRO_PACKAGES=(
  g++ clang libclang-rt-14-dev cmake ninja-build pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libavcodec-dev libavutil-dev
  ffmpeg mkvtoolnix sox mediainfo
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  libshine-dev libspandsp-dev libbcg729-dev libopus-dev
)

kavro_install_deps() {
  local missing=()
  local p
  for p in "${KAVRO_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}
