// HIK private streams built head field by head field around libx264 access units and
// 8 kHz A-law blocks, with a record of every frame put in.
#ifndef KAVRO_TESTS_COMMON_HIKFIXTURES_H
#define KAVRO_TESTS_COMMON_HIKFIXTURES_H

#include <cstdint>
#include <vector>

#include "Quarn/Quarn.h"
#include "VendorFixtures.h"

namespace hikfix {

using vendorfix::Bytes;
using vendorfix::Head;

enum HeadKind {
    kNoHead,    // groups only, explicit picture sizes
    kFileHead,  // "4HKH" file head, PAL size codes
    kFileNtsc,  // "4HKH" file head, NTSC size codes
    kMediaHead, // "IMKH" media head naming H.264, explicit sizes
    kHkh4,      // "HKH4" at 0 (what detection looks for), explicit sizes
};

struct Options {
    HeadKind head = kNoHead;
    bool audio = true;  // one A-law block group after each video group
    size_t frames = 20;
};

struct Put {
    int type = QN_FRAME_TYPE_VIDEO;
    int subType = 0;
    int codec = 0;
    int width = 0, height = 0, rate = 0;
    int seq = 0;
    int samples = 0, bits = 0, channels = 0;
    QN_TIME time{};
    Bytes payload;
};

struct Fixture {
    Bytes bytes;
    std::vector<Put> put;
    std::vector<size_t> groups;  // offset of each group head
};

const uint32_t kPal = 0x1001, kNtsc = 0x1002;
const uint32_t kAlaw = 0x7111;
const size_t kAudioBlock = 160;

// 2019-12-31 23:59:50 plus one second per 25 video frames, packed.
inline uint32_t PackedDate(size_t frame, QN_TIME& t)
{
    const uint32_t s = 50 + static_cast<uint32_t>(frame / 25);
    t = QN_TIME{2019, 12, 31, 23, 59, static_cast<int>(s), 0};
    return (19u << 26) | (12u << 22) | (31u << 17) | (23u << 12) | (59u << 6) | s;
}

inline Bytes FileHead(uint32_t videoFormat)
{
    return Head(40).Text(0, "4HKH").Le(18, videoFormat, 2).Le(20, 0x1001, 2).Le(22, 16, 2).Le(24, 8000, 4)
        .Le(32, kAlaw, 4).b;
}
inline Bytes MediaHead()
{
    return Head(40).Text(0, "IMKH").Le(4, 0x0101, 2).Le(8, 1, 2).Le(10, 256, 2).Le(12, kAlaw, 2).Le(14, 1, 1)
        .Le(15, 16, 1).Le(16, 8000, 4).Le(20, 64000, 4).b;
}

// A group head: video (sizeField the image_size) or audio, with blocks.
inline Bytes GroupHead(bool audio, uint32_t blocks, uint32_t sizeField, uint32_t date, uint32_t seq)
{
    return Head(48).Le(0, 1, 4).Le(4, seq, 4).Le(8, seq * 40, 4).Le(12, audio ? 0x1001 : 0x1000, 4)
        .Le(16, 0x1000 + blocks, 4).Le(20, sizeField, 4).Le(24, 0x1001, 4).Le(28, 0x1000 + 25, 4).Le(44, date, 4).b;
}
inline Bytes Block(uint16_t type, const Bytes& data, uint32_t flags = 0)
{
    Bytes b = Head(20).Le(0, type, 2).Le(8, flags, 4).Le(16, data.size(), 4).b;
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline bool HasStartCode(const Bytes& d) { return d.size() >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1; }

// The stream; empty when the units cannot be made.
inline Fixture Build(const Options& o = Options())
{
    Fixture fx;
    const std::vector<vendorfix::Unit>& units = vendorfix::Units(vendorfix::kH264);
    if (units.empty() || vendorfix::Alaw().empty()) return fx;
    const bool fileHead = o.head == kFileHead || o.head == kFileNtsc;
    if (fileHead) fx.bytes = FileHead(o.head == kFileHead ? kPal : kNtsc);
    if (o.head == kMediaHead) fx.bytes = MediaHead();
    if (o.head == kHkh4) fx.bytes = Head(40).Text(0, "HKH4").b;
    const uint32_t sizeField = fileHead ? 0x1002 : (176u | (144u << 16));
    const int height = o.head == kFileNtsc ? 128 : 144;
    const bool audioKnown = fileHead || o.head == kMediaHead;
    const Bytes& alaw = vendorfix::Alaw();
    int videoSeq = 0, audioSeq = 0;
    for (size_t k = 0; k < o.frames && k < units.size(); ++k) {
        Put v;
        const uint32_t date = PackedDate(k, v.time);
        const Bytes& d = units[k].data;
        v.subType = units[k].subType;
        v.codec = o.head == kMediaHead ? QN_ENCODE_VIDEO_HI_H264 : 129;
        v.width = 176;
        v.height = height;
        v.rate = 25;
        v.seq = ++videoSeq;
        const Bytes block = Block(v.subType == 0 ? 0x1003 : 0x1004, d);
        v.payload = HasStartCode(d) ? d : block;
        fx.groups.push_back(fx.bytes.size());
        vendorfix::Append(fx.bytes, GroupHead(false, 1, sizeField, date, static_cast<uint32_t>(k)));
        vendorfix::Append(fx.bytes, block);
        fx.put.push_back(v);
        if (!o.audio) continue;
        Put a;
        a.type = QN_FRAME_TYPE_AUDIO;
        a.time = v.time;
        a.codec = audioKnown ? 14 : 0;
        a.width = 176;
        a.height = height;
        a.rate = 25;
        a.seq = ++audioSeq;
        if (audioKnown) {
            a.samples = 8000;
            a.bits = 16;
            a.channels = 1;
        }
        a.payload.assign(alaw.begin() + static_cast<long>((k * kAudioBlock) % (alaw.size() - kAudioBlock)),
                         alaw.begin() + static_cast<long>((k * kAudioBlock) % (alaw.size() - kAudioBlock) + kAudioBlock));
        fx.groups.push_back(fx.bytes.size());
        vendorfix::Append(fx.bytes, GroupHead(true, 1, 0, date, static_cast<uint32_t>(k)));
        vendorfix::Append(fx.bytes, Block(0x1001, a.payload));
        fx.put.push_back(a);
    }
    return fx;
}

}  // namespace hikfix

#endif
