// Builder of IFV recorder files around given video access units: file header, video
// and audio property, extension object, then data segments, each a head, its table of
// 28-byte index items and the frames the items point at.
#ifndef KAVRO_TESTS_IFVFIXTURES_H
#define KAVRO_TESTS_IFVFIXTURES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ifvfix {

using Bytes = std::vector<uint8_t>;

// Lays out a whole recording in memory by appending to one growing image. Object adds a
// zero-filled block with its GUID and size and returns its position, and Put32 and Put16 then fill
// in little-endian fields relative to it. Build keeps positions rather than pointers because
// growth can move the storage. Built hands the positions of segments and items back, so a test can
// find those fields again in the image.
struct Unit {
    Bytes bytes;
    bool key = false;
    uint32_t time = 0;  // item time, in timeScale units per millisecond
};

struct Options {
    uint32_t timeScale = 10;
    const char* video = "H264";
    const char* audio = "PCMA";
    size_t perSegment = 40;  // items per data segment
};

struct Built {
    Bytes image;
    std::vector<size_t> segments;  // positions of the segment heads
    std::vector<size_t> items;     // positions of the index items, one per unit
};

inline void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

const uint8_t kFileHeaderGuid[16] = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                                     0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kVideoGuid[16] = {0x41, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11,
                                0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
const uint8_t kAudioGuid[16] = {0xE3, 0xCB, 0x1A, 0x4B, 0x0B, 0x10, 0xD0, 0x11,
                                0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
const uint8_t kExtGuid[16] = {0x20, 0xDB, 0xFE, 0x4C, 0xF6, 0x75, 0xCF, 0x11,
                              0x9C, 0x0F, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
const uint8_t kSegmentGuid[16] = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                                  0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};

// The size counts the GUID and the size field too, so it must be at least 20.
inline size_t Object(Bytes& b, const uint8_t* guid, size_t size)
{
    const size_t at = b.size();
    b.resize(at + size, 0);
    std::memcpy(&b[at], guid, 16);
    Put32(b, at + 16, static_cast<uint32_t>(size));
    return at;
}

inline Built Build(const std::vector<Unit>& units, const Options& o = Options())
{
    Built out;
    Bytes& b = out.image;
    const size_t header = Object(b, kFileHeaderGuid, 68);
    std::memcpy(&b[header + 20], "test recording", 14);
    const size_t video = Object(b, kVideoGuid, 56);
    Put32(b, video + 20, o.timeScale);
    Put16(b, video + 24, 320);
    Put16(b, video + 26, 240);
    // Exactly four characters are copied without a terminator, so the option must hold at least
    // four.
    std::memcpy(&b[video + 36], o.video, 4);
    const size_t audio = Object(b, kAudioGuid, 48);
    Put32(b, audio + 20, 8000);
    Put16(b, audio + 24, 1);
    Put16(b, audio + 26, 16);
    Put32(b, audio + 28, 8000);
    std::memcpy(&b[audio + 32], o.audio, 4);
    Object(b, kExtGuid, 28);
    // perSegment is the step and must be above zero. 100 units at 40 give segments of 40, 40 and
    // 20; no units give no segment.
    for (size_t first = 0; first < units.size(); first += o.perSegment) {
        const size_t n = std::min(o.perSegment, units.size() - first);
        size_t data = 0;
        for (size_t i = 0; i < n; ++i) data += units[first + i].bytes.size();
        const size_t head = Object(b, kSegmentGuid, 48);
        out.segments.push_back(head);
        // Replaces the 48 that Object wrote, as the segment's size spans its table and frames: 40
        // items with 4000 data bytes give 48 + 1120 + 4000 = 5168.
        Put32(b, head + 16, static_cast<uint32_t>(48 + 28 * n + data));
        Put32(b, head + 28, static_cast<uint32_t>(n));
        Put32(b, head + 36, static_cast<uint32_t>(n));
        const size_t table = b.size();
        // The table is reserved before any frame goes in, so b.size() below is the frame's final
        // position, counted from the start of the file.
        b.resize(table + 28 * n, 0);
        for (size_t i = 0; i < n; ++i) {
            const Unit& u = units[first + i];
            const size_t item = table + 28 * i;
            out.items.push_back(item);
            Put32(b, item, static_cast<uint32_t>(b.size()));
            Put32(b, item + 4, static_cast<uint32_t>(u.bytes.size()));
            Put32(b, item + 8, u.time);
            Put32(b, item + 20, u.key ? 3 : 1);
            b.insert(b.end(), u.bytes.begin(), u.bytes.end());
        }
    }
    // The total length is known only now, after the last segment.
    Put32(b, header + 60, static_cast<uint32_t>(b.size()));
    return out;
}

}  // namespace ifvfix

#endif
