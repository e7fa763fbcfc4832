// MP4 writer test helpers: an independent box walker over the written bytes (the sink and
// the frame records come from WriterSink.h).
#ifndef KAVRO_TESTS_MP4TESTFIXTURES_H
#define KAVRO_TESTS_MP4TESTFIXTURES_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Borlet/Borlet.h"
#include "PsFixtures.h"
#include "TestUtil.h"
#include "WriterSink.h"

namespace mp4fix {

using psfix::Bytes;
using psfix::Unit;

using blfix::Audio;
using blfix::Be16;
using blfix::Be32;
using blfix::Be64;
using blfix::Frame;
using blfix::NalUnits;
using blfix::Sink;
using blfix::Video;

// One box found by the walker: where it starts, its header length and its whole size.
struct Box {
    std::string type;
    uint64_t pos = 0;
    uint32_t header = 8;
    uint64_t size = 0;
    uint64_t PayloadPos() const { return pos + header; }
};

// Top-level boxes of a file image (or of any range holding a box sequence). ok is false
// when a box header is cut or runs past the end.
inline std::vector<Box> Boxes(const uint8_t* p, uint64_t n, uint64_t base = 0, bool* ok = nullptr) {
    std::vector<Box> out;
    if (ok != nullptr) *ok = true;
    for (uint64_t i = 0; i < n;) {
        if (n - i < 8) {
            if (ok != nullptr) *ok = false;
            break;
        }
        Box b;
        b.pos = base + i;
        b.type.assign(reinterpret_cast<const char*>(p + i + 4), 4);
        b.size = Be32(p + i);
        if (b.size == 1) {
            if (n - i < 16) {
                if (ok != nullptr) *ok = false;
                break;
            }
            b.size = Be64(p + i + 8);
            b.header = 16;
        } else if (b.size == 0) {
            b.size = n - i;
        }
        if (b.size < b.header || b.size > n - i) {
            if (ok != nullptr) *ok = false;
            break;
        }
        out.push_back(b);
        i += b.size;
    }
    return out;
}

// Bytes inside a box that precede its children, for the boxes that have both.
inline uint32_t ChildOffset(const std::string& type, const uint8_t* payload, uint64_t n) {
    if (type == "stsd") return 8;
    if (type == "avc1" || type == "hvc1" || type == "mp4v" || type == "jpeg" || type == "mp2v") return 78;
    if (type == "mp4a") return n < 28 ? static_cast<uint32_t>(n) : Be16(payload + 8) == 1 ? 44 : 28;
    return 0;
}

inline bool IsContainer(const std::string& t) {
    return t == "moov" || t == "trak" || t == "mdia" || t == "minf" || t == "stbl" || t == "dinf" || t == "stsd" ||
           t == "avc1" || t == "hvc1" || t == "mp4v" || t == "mp4a" || t == "wave" || t == "jpeg" || t == "mp2v";
}

// A box tree held in memory: the payload bytes of a box and its children.
struct Node {
    std::string type;
    Bytes payload;  // without the header
    std::vector<Node> children;
    const Node* Find(const std::string& path) const {  // "trak/mdia/mdhd"
        const size_t slash = path.find('/');
        const std::string head = path.substr(0, slash);
        for (const Node& c : children) {
            if (c.type != head) continue;
            if (slash == std::string::npos) return &c;
            if (const Node* r = c.Find(path.substr(slash + 1))) return r;
        }
        return nullptr;
    }
    std::vector<const Node*> All(const std::string& type) const {
        std::vector<const Node*> v;
        for (const Node& c : children)
            if (c.type == type) v.push_back(&c);
        return v;
    }
};

inline Node Parse(const std::string& type, const uint8_t* payload, uint64_t n, bool* ok) {
    Node node;
    node.type = type;
    node.payload.assign(payload, payload + n);
    if (!IsContainer(type)) return node;
    const uint32_t skip = ChildOffset(type, payload, n);
    if (skip > n) {
        *ok = false;
        return node;
    }
    bool good = true;
    for (const Box& b : Boxes(payload + skip, n - skip, 0, &good))
        node.children.push_back(Parse(b.type, payload + skip + b.pos + b.header, b.size - b.header, ok));
    if (!good) *ok = false;
    return node;
}

// The whole box tree of one box given with its header.
inline Node ParseBox(const Bytes& box, bool* ok) {
    *ok = box.size() >= 8 && Be32(box.data()) == box.size();
    if (!*ok) return {};
    return Parse(std::string(reinterpret_cast<const char*>(box.data() + 4), 4), box.data() + 8, box.size() - 8, ok);
}

// The tracks of a moov with their handler type.
inline const Node* Track(const Node& moov, const std::string& handler) {
    for (const Node* t : moov.All("trak")) {
        const Node* h = t->Find("mdia/hdlr");
        if (h != nullptr && h->payload.size() >= 12 && std::string(h->payload.begin() + 8, h->payload.begin() + 12) == handler)
            return t;
    }
    return nullptr;
}

// 32-bit entries of a full box table (stsz skips its sample-size field).
inline std::vector<uint64_t> Entries(const Node* n, int width = 4) {
    std::vector<uint64_t> v;
    if (n == nullptr) return v;
    const size_t at = n->type == "stsz" ? 8 : 4;
    if (n->payload.size() < at + 4) return v;
    const uint32_t count = Be32(n->payload.data() + at);
    for (uint32_t i = 0; i < count && at + 4 + (i + 1) * size_t(width) <= n->payload.size(); ++i) {
        const uint8_t* p = n->payload.data() + at + 4 + i * width;
        v.push_back(width == 8 ? Be64(p) : Be32(p));
    }
    return v;
}

}  // namespace mp4fix

#endif
