// QMAV streams (the customer copy of the KAV frame format: "QMAV" heads, "qmav" tails)
// built field by field around libx264 access units with the encoder's default B frames
// and 8 kHz A-law frames, with a record of every frame put in.
#ifndef KAVRO_TESTS_COMMON_QMAVFIXTURES_H
#define KAVRO_TESTS_COMMON_QMAVFIXTURES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KavFixtures.h"
#include "ProbeUnits.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"
#include "VendorFixtures.h"

namespace qmavfix {

using Bytes = std::vector<uint8_t>;

// Access units of a 176x144, 25 fps libx264 stream with its default three B frames (placed
// without adaptation: testsrc alone would get none) and a key frame every 12, in decode
// order, made once per process; empty when ffmpeg fails.
inline const std::vector<vendorfix::Unit>& Units()
{
    static const std::vector<vendorfix::Unit> made = vendorfix::MakeUnits(
        "-c:v libx264 -g 12 -x264-params b-adapt=0 -pix_fmt yuv420p -f h264", ".h264", "testsrc", 30);
    return made;
}

struct Put {
    int type = QN_FRAME_TYPE_VIDEO;
    int subType = 0;
    int seq = 0;
    int timeStamp = 0;
    Bytes payload;
};

struct Fixture {
    Bytes bytes;
    std::vector<Put> put;
    std::vector<size_t> starts;  // offset of each frame's head
};

const int kYear = 2026, kMonth = 12, kDay = 29, kHour = 9, kMinute = 30;

// A frame of the QMAV format (kavfix::Frame with the QMAV magics).
inline kavfix::Frame Frame(uint8_t type, uint32_t seq, const Bytes& payload, const Bytes& ext = {})
{
    kavfix::Frame f;
    f.headMagic = "QMAV";
    f.tailMagic = "qmav";
    f.type = type;
    f.seq = seq;
    f.payload = payload;
    f.ext = ext;
    f.date = kavfix::PackDate(kYear, kMonth, kDay, kHour, kMinute, static_cast<int>(seq % 60));
    f.timeStamp = static_cast<uint16_t>(seq * 40);
    return f;
}

// Video frames numbered from 100 (key frames with entries 0x80 picture size and 0x81
// codec 8 and rate 25; P and B frames without entries), each followed by one A-law frame
// (entry 0x83, codec 14, rate index 0) when audio is set.
inline Fixture Build(bool audio = true, size_t frames = 30)
{
    Fixture fx;
    const std::vector<vendorfix::Unit>& units = Units();
    if (units.empty() || (audio && vendorfix::Alaw().empty())) return fx;
    static const uint8_t kTypes[] = {kavfix::kVideoI, kavfix::kVideoP, kavfix::kVideoB};
    size_t alawAt = 0;
    for (size_t i = 0; i < units.size() && i < frames; ++i) {
        const vendorfix::Unit& u = units[i];
        const uint32_t seq = static_cast<uint32_t>(100 + i);
        const bool key = u.subType == 0;
        const Bytes ext = key ? kavfix::Concat({kavfix::E80(0, 176 / 8, 144 / 8), kavfix::E81(12, 8, 25)}) : Bytes{};
        fx.starts.push_back(fx.bytes.size());
        kavfix::Append(fx.bytes, kavfix::Build(Frame(kTypes[u.subType], seq, u.data, ext)));
        fx.put.push_back({QN_FRAME_TYPE_VIDEO, u.subType, static_cast<int>(seq), static_cast<int>(seq * 40), u.data});
        if (!audio) continue;
        const Bytes& a = vendorfix::Alaw();
        Bytes pcm(320);
        for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = a[(alawAt + k) % a.size()];
        alawAt += pcm.size();
        fx.starts.push_back(fx.bytes.size());
        kavfix::Append(fx.bytes, kavfix::Build(Frame(kavfix::kAudio, seq, pcm, kavfix::E83(1, 14, 0))));
        fx.put.push_back({QN_FRAME_TYPE_AUDIO, 0, static_cast<int>(seq), static_cast<int>(seq * 40), pcm});
    }
    return fx;
}

}  // namespace qmavfix

#endif
