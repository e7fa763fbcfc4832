// FLV test helpers: an independent tag walker over written bytes, the onMetaData values,
// and Annex B rebuilt from the video sequence header and the length-prefixed units.
#ifndef KAVRO_TESTS_FLVFIXTURES_H
#define KAVRO_TESTS_FLVFIXTURES_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace flvfix {

using Bytes = std::vector<uint8_t>;

// Reads finished FLV bytes back for checking. Walk turns the bytes into a File of Tags and stops
// at the first thing that does not fit. MetaData takes the body of one tag, and AnnexB takes a
// whole File and rebuilds a raw H.264 or HEVC stream from its video tags. The big-endian readers
// check no bounds themselves, so the callers here test the size before they read.
inline uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t Be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
inline uint32_t Be32(const uint8_t* p) { return (Be24(p) << 8) | p[3]; }

struct Tag {
    uint8_t type = 0;
    uint32_t dataSize = 0;
    uint32_t time = 0;  // with the extended byte
    uint64_t pos = 0;
    Bytes body;         // the data
    int32_t cts = 0;    // video packets: composition offset
    // The high four bits of the first body byte are the frame type, 1 for a key frame. The tag
    // type is not looked at, so ask this of video tags only.
    bool Key() const { return !body.empty() && (body[0] >> 4) == 1; }
    bool VideoConfig() const { return type == 9 && body.size() >= 2 && body[1] == 0; }
    bool VideoEnd() const { return type == 9 && body.size() >= 2 && body[1] == 2; }
    bool VideoFrame() const { return type == 9 && body.size() >= 2 && body[1] == 1; }
    bool AacConfig() const { return type == 8 && body.size() >= 2 && (body[0] >> 4) == 10 && body[1] == 0; }
    bool AudioFrame() const { return type == 8 && !AacConfig(); }
};

struct File {
    bool ok = false;  // header, every tag and every PreviousTagSize as they must be
    uint8_t flags = 0;
    std::vector<Tag> tags;
    std::string error;
};

inline File Walk(const Bytes& b) {
    File f;
    // The 13 bytes are the 9-byte header, whose length field must say 9, and the zero
    // PreviousTagSize in front of the first tag.
    if (b.size() < 13 || std::memcmp(b.data(), "FLV\x01", 4) != 0 || Be32(b.data() + 5) != 9 ||
        Be32(b.data() + 9) != 0) {
        f.error = "header";
        return f;
    }
    f.flags = b[4];
    size_t at = 13;
    while (at < b.size()) {
        // 15 is the 11-byte tag head plus the 4-byte PreviousTagSize, the least a tag with no data
        // takes.
        if (b.size() - at < 15) {
            f.error = "cut tag head at " + std::to_string(at);
            return f;
        }
        Tag t;
        t.pos = at;
        t.type = b[at];
        t.dataSize = Be24(&b[at + 1]);
        // The extended byte holds the top eight bits although it comes last: 00 00 01 02 gives
        // 0x02000001.
        t.time = Be24(&b[at + 4]) | (uint32_t(b[at + 7]) << 24);
        // The stream id must be 0. The size test also covers the reads of the body and of
        // PreviousTagSize below.
        if (Be24(&b[at + 8]) != 0 || b.size() - at < 15 + uint64_t(t.dataSize)) {
            f.error = "bad tag at " + std::to_string(at);
            return f;
        }
        t.body.assign(b.begin() + long(at + 11), b.begin() + long(at + 11 + t.dataSize));
        if (Be32(&b[at + 11 + t.dataSize]) != 11 + t.dataSize) {
            f.error = "PreviousTagSize at " + std::to_string(at);
            return f;
        }
        if (t.type == 9 && t.body.size() >= 5) {
            // The offset is a signed 24-bit number: FF FF D8 is 16777176, less 16777216 gives -40.
            uint32_t c = Be24(&t.body[2]);
            t.cts = (c & 0x800000) ? int32_t(c) - 0x1000000 : int32_t(c);
        }
        f.tags.push_back(std::move(t));
        // The size comes from the stored tag because t has been moved from.
        at += 15 + f.tags.back().dataSize;
    }
    f.ok = true;
    return f;
}

// The numbers and booleans of an onMetaData body (AMF0 ECMA array).
inline std::map<std::string, double> MetaData(const Bytes& body) {
    std::map<std::string, double> m;
    // 18 bytes come before the first key: string marker, 2-byte length, the 10-byte name, the
    // array marker at 13 and a 4-byte count. Only the name's length is compared, and a mismatch
    // gives an empty map.
    if (body.size() < 18 || body[0] != 2 || Be16(&body[1]) != 10 || body[13] != 8) return m;
    size_t at = 18;
    while (at + 3 <= body.size()) {
        const uint32_t n = Be16(&body[at]);
        // An empty key belongs to the end marker of the array.
        if (n == 0) break;
        if (at + 2 + n + 1 > body.size()) break;
        const std::string key(reinterpret_cast<const char*>(&body[at + 2]), n);
        at += 2 + n;
        const uint8_t marker = body[at++];
        // A value of another type ends the walk, so entries behind a string, for example, are not
        // returned.
        if (marker == 0 && at + 8 <= body.size()) {
            uint64_t bits = (uint64_t(Be32(&body[at])) << 32) | Be32(&body[at + 4]);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            m[key] = v;
            at += 8;
        } else if (marker == 1 && at + 1 <= body.size()) {
            m[key] = body[at++];
        } else {
            break;
        }
    }
    return m;
}

// Annex B of the video: the parameter sets of the sequence header in front of the first
// frame, then each frame's length-prefixed units behind 4-byte start codes.
inline Bytes AnnexB(const File& f, bool hevc) {
    static const uint8_t sc[4] = {0, 0, 0, 1};
    // Sets wait here until the next frame, so a later sequence header also lands right before the
    // frame that follows it.
    Bytes out, sets;
    auto add = [](Bytes& to, const uint8_t* p, size_t n) {
        to.insert(to.end(), sc, sc + 4);
        to.insert(to.end(), p, p + n);
    };
    for (const Tag& t : f.tags) {
        if (t.VideoConfig()) {
            const Bytes& r = t.body;
            if (!hevc && r.size() >= 11) {
                // The low five bits are the count: 0xE1 means one set.
                const uint32_t nsps = r[10] & 0x1F;  // behind the 5-byte packet head and 5 record bytes
                size_t at = 11;
                for (uint32_t i = 0; i < nsps && at + 2 <= r.size(); ++i) {
                    const uint32_t n = Be16(&r[at]);
                    if (at + 2 + n > r.size()) break;
                    add(sets, &r[at + 2], n);
                    at += 2 + n;
                }
                const uint32_t npps = at < r.size() ? r[at++] : 0;
                for (uint32_t i = 0; i < npps && at + 2 <= r.size(); ++i) {
                    const uint32_t n = Be16(&r[at]);
                    if (at + 2 + n > r.size()) break;
                    add(sets, &r[at + 2], n);
                    at += 2 + n;
                }
            } else if (hevc && r.size() >= 28) {
                const uint32_t arrays = r[27];
                size_t at = 28;
                for (uint32_t a = 0; a < arrays && at + 3 <= r.size(); ++a) {
                    const uint32_t count = Be16(&r[at + 1]);
                    // Skips the array's type byte and 2-byte count; units are taken in file order
                    // whatever their type.
                    at += 3;
                    for (uint32_t i = 0; i < count && at + 2 <= r.size(); ++i) {
                        const uint32_t n = Be16(&r[at]);
                        if (at + 2 + n > r.size()) break;
                        add(sets, &r[at + 2], n);
                        at += 2 + n;
                    }
                }
            }
        } else if (t.VideoFrame()) {
            if (!sets.empty()) {
                out.insert(out.end(), sets.begin(), sets.end());
                sets.clear();
            }
            // Skips the packet head: frame and codec byte, packet type and 3-byte composition
            // offset.
            size_t at = 5;
            while (at + 4 <= t.body.size()) {
                const uint32_t n = Be32(&t.body[at]);
                if (at + 4 + n > t.body.size()) break;
                add(out, &t.body[at + 4], n);
                at += 4 + n;
            }
        }
    }
    return out;
}

}  // namespace flvfix

#endif
