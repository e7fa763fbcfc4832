// MP4 writer test helpers: a sink that places every piece at its position (in memory, or
// sparsely in a file where only small pieces are stored), frame records, and an
// independent box walker over the written bytes.
#ifndef KAVRO_TESTS_MP4TESTFIXTURES_H
#define KAVRO_TESTS_MP4TESTFIXTURES_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Borlet/Borlet.h"
#include "PsFixtures.h"
#include "TestUtil.h"

namespace mp4fix {

using psfix::Bytes;
using psfix::Unit;

inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }

// Receives the writer's pieces. Pieces up to `keepLimit` bytes are kept with their bytes;
// larger ones only as (position, size). With a file path every kept piece is also written
// there at its position and the file is extended to the end of the largest one, so big
// samples become holes of zeros.
class Sink {
public:
    explicit Sink(uint32_t type, size_t keepLimit = SIZE_MAX, const std::string& file = "") : m_keep(keepLimit) {
        if (!file.empty()) m_fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        BLCreateParam p;
        std::memset(&p, 0, sizeof p);
        p.struct_size = sizeof p;
        p.user = this;
        p.bl_datacb = &Sink::OnData;
        handle = BL_CreateHandle(type, &p);
    }
    ~Sink() {
        if (handle != nullptr) BL_DestroyHandle(handle);
        if (m_fd >= 0) ::close(m_fd);
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    int32_t Header(uint32_t reserve) {
        BLHeaderInfo h;
        std::memset(&h, 0, sizeof h);
        h.struct_size = sizeof h;
        h.pre_header_len = reserve;
        return BL_CreateHeader(handle, &h);
    }
    int32_t Input(BLFrameInfo& f) { return BL_InputFrame(handle, &f); }
    int32_t Tail() { return BL_CreateTailer(handle, nullptr); }

    // The image of the output so far (in-memory sinks).
    const Bytes& Image() const { return image; }
    // Bytes of kept pieces covering [pos, pos + n), empty when they are not all kept.
    Bytes At(uint64_t pos, size_t n) const {
        Bytes out(n);
        for (size_t i = 0; i < n;) {
            auto it = m_kept.upper_bound(pos + i);
            if (it == m_kept.begin()) return {};
            --it;
            const uint64_t off = pos + i - it->first;
            if (off >= it->second.size()) return {};
            const size_t take = std::min(n - i, static_cast<size_t>(it->second.size() - off));
            std::memcpy(out.data() + i, it->second.data() + off, take);
            i += take;
        }
        return out;
    }

    BL_HANDLE handle = nullptr;
    Bytes image;  // every piece, when keepLimit is not set
    uint64_t end = 0;
    size_t pieces = 0;
    bool originOk = true;  // every piece at an absolute position, with matching 32-bit form
    std::vector<std::pair<uint64_t, uint32_t>> big;  // pieces not kept

private:
    static void OnData(BLOutputData* d, void* user) {
        Sink* s = static_cast<Sink*>(user);
        ++s->pieces;
        const uint64_t pos = static_cast<uint64_t>(d->offset_pos64);
        const size_t n = static_cast<size_t>(d->data_size);
        if (d->struct_size != sizeof(BLOutputData) || d->offset_type != 0 ||
            d->offset_pos != static_cast<uint32_t>(pos))
            s->originOk = false;
        if (pos + n > s->end) s->end = pos + n;
        if (s->m_keep == SIZE_MAX) {
            if (s->image.size() < pos + n) s->image.resize(pos + n);
            std::memcpy(s->image.data() + pos, d->data_pointer, n);
        }
        if (n <= s->m_keep) {
            s->m_kept[pos] = Bytes(d->data_pointer, d->data_pointer + n);
            if (s->m_fd >= 0) (void)!::pwrite(s->m_fd, d->data_pointer, n, static_cast<off_t>(pos));
        } else {
            s->big.emplace_back(pos, static_cast<uint32_t>(n));
            if (s->m_fd >= 0) (void)!::ftruncate(s->m_fd, static_cast<off_t>(std::max<uint64_t>(s->end, 0)));
        }
    }

    size_t m_keep;
    int m_fd = -1;
    std::map<uint64_t, Bytes> m_kept;
};

inline BLFrameInfo Frame(uint32_t type, const Bytes& data) {
    BLFrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.struct_size = sizeof f;
    f.frame_pointer = const_cast<uint8_t*>(data.data());
    f.frame_size = static_cast<uint32_t>(data.size());
    f.frame_type = type;
    return f;
}

inline BLFrameInfo Video(const Bytes& data, uint32_t sub, uint32_t encode, uint32_t time, uint32_t rate = 25,
                         uint32_t width = 160, uint32_t height = 120) {
    BLFrameInfo f = Frame(BL_FRAME_TYPE_VIDEO, data);
    f.frame_sub_type = sub;
    f.frame_encode = encode;
    f.frame_time = time;
    f.frame_rate = rate;
    f.width = width;
    f.heigth = height;
    return f;
}

inline BLFrameInfo Audio(const Bytes& data, uint32_t encode, uint32_t time, uint32_t rate, uint32_t channels = 1,
                         uint32_t bits = 16) {
    BLFrameInfo f = Frame(BL_FRAME_TYPE_AUDIO, data);
    f.frame_encode = encode;
    f.frame_time = time;
    f.sample_rate = rate;
    f.channels = channels;
    f.bit_per_sample = bits;
    return f;
}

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

// NAL units of an Annex B stream (without start codes), in order.
inline std::vector<Bytes> NalUnits(const Bytes& es) {
    std::vector<Bytes> out;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) starts.push_back(i + 3);
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : es.size();
        while (end > starts[k] && es[end - 1] == 0) --end;  // leading zero of the next code
        out.emplace_back(es.begin() + starts[k], es.begin() + end);
    }
    return out;
}

}  // namespace mp4fix

#endif
