// Star recorder streams ("FGGF" segments: a head, a table of index items, the frames) and
// SSAV packet streams ("SSAV" heads, each with a payload) built field by field, with a
// record of every frame put in.
#ifndef KAVRO_TESTS_COMMON_STARFIXTURES_H
#define KAVRO_TESTS_COMMON_STARFIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "QmavFixtures.h"
#include "Quarn/Quarn.h"
#include "VendorFixtures.h"

namespace starfix {

using Bytes = std::vector<uint8_t>;
using vendorfix::Head;

// Item frame types: 3 and 11 video I, 2 and 10 video P, anything else audio.
const uint16_t kItemI = 3, kItemP = 2, kItemAudio = 1;

struct Item {
    std::string code;  // four characters
    uint16_t frameType = kItemI;
    uint16_t width = 176, height = 144;
    uint32_t offset = 0;  // milliseconds from the segment base
    Bytes data;           // empty: a zero-size item
};

// An item of this code, frame type and time offset over these bytes.
inline Item Video(const char* code, uint16_t type, uint32_t offset, const Bytes& data)
{
    Item it;
    it.code = code;
    it.frameType = type;
    it.offset = offset;
    it.data = data;
    return it;
}

inline Bytes SegmentHead(uint32_t stamp, int16_t count)
{
    return Head(20).Text(0, "FGGF").Le(4, 0, 4).Le(8, stamp, 4).Le(16, static_cast<uint16_t>(count), 2).b;
}

inline Bytes ItemBytes(const Item& it, uint32_t sizeOverride = 0xFFFFFFFFu)
{
    Head h(20);
    h.Le(0, sizeOverride != 0xFFFFFFFFu ? sizeOverride : it.data.size(), 4).Le(4, it.offset, 4).Text(8, it.code.c_str())
        .Le(14, it.width, 2).Le(16, it.height, 2).Le(18, it.frameType, 2);
    return h.b;
}

// A segment: head, table, then the frames of the items that have bytes.
inline Bytes Segment(uint32_t stamp, const std::vector<Item>& items)
{
    Bytes b = SegmentHead(stamp, static_cast<int16_t>(items.size()));
    for (const Item& it : items) vendorfix::Append(b, ItemBytes(it));
    for (const Item& it : items) vendorfix::Append(b, it.data);
    return b;
}

using qmavfix::Put;  // the same record of a frame put in

struct Fixture {
    Bytes bytes;
    std::vector<Put> put;
};

// libx264 units (default B frames; B and P frames are Star P items) in segments of ten
// video items, 40 ms apart, each followed by an A-law audio item; video numbered from 1.
inline Fixture H264(size_t frames = 30)
{
    Fixture fx;
    const std::vector<vendorfix::Unit>& units = qmavfix::Units();
    if (units.empty() || vendorfix::Alaw().empty()) return fx;
    const Bytes& alaw = vendorfix::Alaw();
    const size_t n = std::min(frames, units.size());
    for (size_t s = 0; s < n; s += 10) {
        const uint32_t base = 5000 + static_cast<uint32_t>(s) * 40;
        std::vector<Item> items;
        for (size_t i = s; i < n && i < s + 10; ++i) {
            Item v;
            v.code = "H264";
            v.frameType = units[i].subType == 0 ? kItemI : kItemP;
            v.offset = static_cast<uint32_t>(i - s) * 40;
            v.data = units[i].data;
            items.push_back(v);
            fx.put.push_back({QN_FRAME_TYPE_VIDEO, units[i].subType == 0 ? 0 : 1, static_cast<int>(i + 1),
                              static_cast<int>(base + v.offset), v.data});
            Item a;
            a.code = "G711";
            a.frameType = kItemAudio;
            a.offset = v.offset;
            a.data.assign(alaw.begin() + static_cast<long>(320 * i), alaw.begin() + static_cast<long>(320 * (i + 1)));
            items.push_back(a);
            fx.put.push_back({QN_FRAME_TYPE_AUDIO, 0, 0, 0, a.data});
        }
        vendorfix::Append(fx.bytes, Segment(base, items));
    }
    return fx;
}

// ---- SSAV -----------------------------------------------------------------------------------

inline Bytes SsavPacket(uint8_t typeFlag, const Bytes& payload)
{
    Bytes b = Head(25).Text(0, "SSAV").Le(4, typeFlag, 1).Le(5, 0x11111111, 4).Le(21, payload.size(), 4).b;
    vendorfix::Append(b, payload);
    return b;
}

// Joined payloads cut into packets: the first 40 bytes (a media-info head) as the head
// packet, the rest in packets of 1 to 3000 bytes.
inline Bytes SsavPackets(const Bytes& joined, unsigned seed = 1)
{
    Bytes out = SsavPacket(1, Bytes(joined.begin(), joined.begin() + 40));
    uint32_t state = seed;
    for (size_t at = 40; at < joined.size();) {
        state = state * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(joined.size() - at, 1 + (state >> 8) % 3000);
        vendorfix::Append(out, SsavPacket(0, Bytes(joined.begin() + static_cast<long>(at),
                                                   joined.begin() + static_cast<long>(at + n))));
        at += n;
    }
    return out;
}

}  // namespace starfix

#endif
