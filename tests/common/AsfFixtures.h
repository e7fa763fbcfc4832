// ASF test helpers: a writer sink that keeps the image (or, for large runs, only the
// header, every packet's 28-byte head and the tail pieces), and an independent reader of
// the header objects, data packets and simple index.
#ifndef KAVRO_TESTS_ASFFIXTURES_H
#define KAVRO_TESTS_ASFFIXTURES_H

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Borlet/Borlet.h"

namespace asffix {

using Bytes = std::vector<uint8_t>;

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

// GUID as the text form of its first field (enough to tell the objects apart).
inline uint32_t GuidKey(const uint8_t* p) { return Le32(p); }

// Each value is the first four GUID bytes as Le32 reads them: a header object starting 30 26 B2 75
// gives 0x75B22630. kHeader and kData differ in the lowest byte alone, 30 against 36.
enum : uint32_t {
    kHeader = 0x75B22630,
    kFileProps = 0x8CABDCA1,
    kHeaderExt = 0x5FBF03B5,
    kLanguage = 0x7C4346A9,
    kExtStream = 0x14E6A5CB,
    kPadding = 0x1806D474,
    kStreamProps = 0xB7DC0791,
    kVideoMedia = 0xBC19EFC0,
    kAudioMedia = 0xF8699E40,
    kData = 0x75B22636,
    kSimpleIndex = 0x33000890
};

// Receives the writer's pieces at their positions.
class Sink {
public:
    // kImage keeps the whole output; kHeads the packet heads by position; kHeadList the
    // packet heads in order, compactly (for outputs of several GiB); kCount only the
    // pieces, the header and the index.
    enum Mode { kImage, kHeads, kHeadList, kCount };

    // The writer gets this object's address as its user pointer, so the Sink must stay where it
    // was built. The members are initialised before the body runs, so a callback made during
    // creation would find them ready.
    explicit Sink(uint32_t type, Mode mode = kImage) : m_mode(mode) {
        BLCreateParam p;
        std::memset(&p, 0, sizeof p);
        p.struct_size = sizeof p;
        p.user = this;
        p.bl_datacb = &Sink::OnData;
        handle = BL_CreateHandle(type, &p);
    }
    ~Sink() {
        if (handle != nullptr) BL_DestroyHandle(handle);
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    int32_t Input(BLFrameInfo& f) { return BL_InputFrame(handle, &f); }
    int32_t Tail() { return BL_CreateTailer(handle, nullptr); }

    BL_HANDLE handle = nullptr;
    Bytes image;                                      // kImage
    std::vector<std::pair<uint64_t, uint32_t>> pieces;  // (position, size) of every callback
    std::map<uint64_t, Bytes> heads;                  // kHeads: packet heads by position
    std::vector<std::array<uint8_t, 28>> headList;    // kHeadList: packet heads in order
    Bytes header;                                     // kHeads: the latest piece at 0, first 818 bytes
    Bytes last;                                       // kHeads, kCount: the latest piece past 0 that is not packets
    uint64_t end = 0;

private:
    static void OnData(BLOutputData* d, void* user) {
        Sink* s = static_cast<Sink*>(user);
        const uint64_t pos = static_cast<uint64_t>(d->offset_pos64);
        const size_t n = static_cast<size_t>(d->data_size);
        s->pieces.emplace_back(pos, static_cast<uint32_t>(n));
        if (pos + n > s->end) s->end = pos + n;
        const uint8_t* p = d->data_pointer;
        if (s->m_mode == kImage) {
            // A piece past the current end leaves a zero-filled gap; one inside the image
            // overwrites it in place.
            if (s->image.size() < pos + n) s->image.resize(pos + n);
            if (n != 0) std::memcpy(s->image.data() + pos, p, n);
            return;
        }
        size_t skip = 0;
        // The three other modes share the code from here. A piece at 0 gives up its first 818
        // bytes, 768 of header object and 50 of data object head, and what follows them is read as
        // packets.
        if (pos == 0 && n >= 818) {
            s->header.assign(p, p + 818);
            skip = 818;
        }
        // Packets begin with 0x82 and the simple index with 0x90, the low byte of kSimpleIndex.
        // Testing n > skip first keeps a piece that holds only the header from reading p[skip].
        if (n > skip && p[skip] != 0x82) {  // not a data packet: the index
            s->last.assign(p + skip, p + n);
            return;
        }
        // A packet is 2076 bytes, 28 of head and 2048 of payload, so a piece of 4152 bytes yields
        // heads at 0 and 2076. This needs pieces that start on a packet boundary.
        for (size_t i = skip; i + 28 <= n && s->m_mode != kCount; i += 2076) {
            if (s->m_mode == kHeads) {
                s->heads[pos + i] = Bytes(p + i, p + i + 28);
            } else {
                s->headList.emplace_back();
                std::memcpy(s->headList.back().data(), p + i, 28);
            }
        }
    }

    Mode m_mode;
};

// The frame points into data without copying, so data must outlive each use of the frame; fields
// not set here stay 0.
inline BLFrameInfo Frame(uint32_t type, const Bytes& data) {
    BLFrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.struct_size = sizeof f;
    f.frame_pointer = const_cast<uint8_t*>(data.data());
    f.frame_size = static_cast<uint32_t>(data.size());
    f.frame_type = type;
    return f;
}

inline BLFrameInfo Video(const Bytes& data, uint32_t sub, uint32_t time, uint32_t rate = 25,
                         uint32_t encode = BL_ENCODE_VIDEO_HI_H264) {
    BLFrameInfo f = Frame(BL_FRAME_TYPE_VIDEO, data);
    f.frame_sub_type = sub;
    f.frame_encode = encode;
    f.frame_time = time;
    f.frame_rate = rate;
    f.width = 320;
    f.heigth = 240;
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

// The header object read back.
struct Header {
    // Set as the last step of ReadHeader, so an early return leaves it false while other fields
    // may already be filled.
    bool ok = false;
    uint64_t size = 0;
    uint32_t objects = 0;
    uint64_t fileSize = 0, creation = 0, packets = 0, play = 0, send = 0, preroll = 0;
    uint32_t flags = 0, minPacket = 0, maxPacket = 0;
    uint64_t extSize = 0, paddingSize = 0;
    uint64_t avgTimePerFrame = 0;
    bool hasVideo = false, hasAudio = false;
    uint32_t width = 0, height = 0;
    std::string fourcc;
    Bytes videoExtra;
    uint32_t formatTag = 0, channels = 0, rate = 0, avgBytes = 0, blockAlign = 0, bits = 0;
    Bytes audioExtra;  // the 12 codec bytes
    uint64_t dataSize = 0, dataPackets = 0;
};

inline Header ReadHeader(const uint8_t* p, size_t n) {
    Header h;
    if (n < 818 || GuidKey(p) != kHeader) return h;
    h.size = Le64(p + 16);
    h.objects = Le32(p + 24);
    if (h.size != 768) return h;
    // 30 bytes precede the first child: GUID 16, size 8, count 4, reserved 2. The walk goes by
    // object sizes and does not use the count.
    for (size_t i = 30; i + 24 <= 768;) {
        const uint32_t key = GuidKey(p + i);
        const uint64_t sz = Le64(p + i + 16);
        // A size below 24 could not cover the object's own head, and 0 would keep the loop in
        // place.
        if (sz < 24 || i + sz > 768) return h;
        const uint8_t* o = p + i + 24;
        if (key == kFileProps) {
            h.fileSize = Le64(o + 16);
            h.creation = Le64(o + 24);
            h.packets = Le64(o + 32);
            h.play = Le64(o + 40);
            h.send = Le64(o + 48);
            h.preroll = Le64(o + 56);
            h.flags = Le32(o + 64);
            h.minPacket = Le32(o + 68);
            h.maxPacket = Le32(o + 72);
        } else if (key == kHeaderExt) {
            h.extSize = sz;
            // Nested objects start after 46 bytes: head 24, reserved GUID 16, reserved 2, data
            // length 4.
            for (size_t j = 46; j + 24 <= sz;) {
                const uint8_t* c = p + i + j;
                const uint64_t csz = Le64(c + 16);
                if (csz < 24 || j + csz > sz) return h;
                if (GuidKey(c) == kPadding) h.paddingSize = csz;
                // The field counts 100 ns units, so 25 frames a second read as 400000.
                if (GuidKey(c) == kExtStream) h.avgTimePerFrame = Le64(c + 76);
                j += csz;
            }
        } else if (key == kStreamProps) {
            // 54 bytes come first: two GUIDs 32, time offset 8, two lengths 8, flags 2, reserved
            // 4. The first length, at 40, is that of the type-specific data.
            const uint8_t* t = o + 54;  // type-specific data
            const uint32_t tlen = Le32(o + 40);
            if (GuidKey(o) == kVideoMedia) {
                h.hasVideo = true;
                h.width = Le32(t);
                h.height = Le32(t + 4);
                // 11 bytes precede the BITMAPINFOHEADER, whose compression field is 16 bytes in;
                // its 40 bytes end at t + 51, where the codec data starts.
                h.fourcc.assign(reinterpret_cast<const char*>(t + 11 + 16), 4);
                h.videoExtra.assign(t + 51, t + tlen);
            } else if (GuidKey(o) == kAudioMedia) {
                h.hasAudio = true;
                h.formatTag = Le16(t);
                h.channels = Le16(t + 2);
                h.rate = Le32(t + 4);
                h.avgBytes = Le32(t + 8);
                h.blockAlign = Le16(t + 12);
                h.bits = Le16(t + 14);
                h.audioExtra.assign(t + 18, t + 30);
            }
        }
        i += sz;
    }
    h.dataSize = Le64(p + 768 + 16);
    h.dataPackets = Le64(p + 768 + 40);
    h.ok = GuidKey(p + 768) == kData;
    return h;
}

// One data packet read back.
struct Packet {
    uint32_t padding = 0;
    uint32_t send = 0;
    uint8_t stream = 0;
    uint8_t object = 0;
    uint32_t offset = 0;
    uint32_t objectSize = 0;
    uint32_t pts = 0;
    const uint8_t* payload = nullptr;
    uint32_t payloadSize = 0;
};

// The tested bytes settle the widths of the fields, so the constant offsets hold for this one
// layout; 8 is the length of the object size and pts together. On false, pk may be partly filled.
inline bool ReadPacket(const uint8_t* q, Packet& pk) {
    if (q[0] != 0x82 || q[3] != 0x90 || q[4] != 0x5D || q[19] != 8) return false;
    pk.padding = Le16(q + 5);
    // Keeps the subtraction below from wrapping: padding 48 gives a payload of 2000, and 2048
    // gives 0.
    if (pk.padding > 2048) return false;
    pk.send = Le32(q + 7);
    // Kept raw: the top bit marks a key frame, so mask it before comparing stream numbers.
    pk.stream = q[13];
    pk.object = q[14];
    pk.offset = Le32(q + 15);
    pk.objectSize = Le32(q + 20);
    pk.pts = Le32(q + 24);
    pk.payload = q + 28;
    pk.payloadSize = 2048 - pk.padding;
    return true;
}

// The packets of an image (after the 818 header bytes, up to the data object's end).
inline std::vector<Packet> Packets(const Bytes& img, bool* ok = nullptr) {
    std::vector<Packet> out;
    if (ok != nullptr) *ok = true;
    // Stops at the first block that is not a packet, such as the index. Each payload points into
    // img, which must stay alive and unresized.
    for (size_t i = 818; i + 2076 <= img.size(); i += 2076) {
        Packet pk;
        if (!ReadPacket(img.data() + i, pk)) break;
        out.push_back(pk);
    }
    // The data object's size counts from 768 and includes its 50-byte head: with 3 packets, 818 +
    // 6228 = 7046 must equal 6278 + 768.
    if (ok != nullptr && img.size() >= 818 && 818 + out.size() * 2076 != Le64(img.data() + 768 + 16) + 768)
        *ok = false;
    return out;
}

// A media object: one frame reassembled from its payloads.
struct Object {
    uint8_t stream = 0;  // with the key bit
    uint32_t pts = 0;
    uint32_t send = 0;
    Bytes data;
};

inline std::vector<Object> Objects(const std::vector<Packet>& packets) {
    std::vector<Object> out;
    for (const Packet& p : packets) {
        // Offset 0 opens an object and later payloads join the newest one, so frames must not be
        // interleaved. A frame of 5000 bytes arrives at offsets 0, 2048 and 4096, the last with
        // 904 bytes. Payloads ahead of the first offset 0 are dropped.
        if (p.offset == 0) out.push_back(Object{p.stream, p.pts, p.send, {}});
        if (out.empty()) continue;
        out.back().data.insert(out.back().data.end(), p.payload, p.payload + p.payloadSize);
    }
    return out;
}

struct Index {
    bool ok = false;
    uint64_t interval = 0;
    uint32_t maxPacketCount = 0;
    std::vector<std::pair<uint32_t, uint16_t>> entries;
};

inline Index ReadIndex(const uint8_t* p, size_t n) {
    Index x;
    if (n < 56 || GuidKey(p) != kSimpleIndex) return x;
    const uint64_t size = Le64(p + 16);
    const uint32_t count = Le32(p + 52);
    // 6ull makes the product 64-bit, so a large count cannot wrap; 10 entries need size 116. Bytes
    // after the index are allowed.
    if (size != 56 + 6ull * count || size > n) return x;
    x.interval = Le64(p + 40);
    x.maxPacketCount = Le32(p + 48);
    for (uint32_t i = 0; i < count; ++i) x.entries.emplace_back(Le32(p + 56 + 6 * i), Le16(p + 60 + 6 * i));
    x.ok = true;
    return x;
}

}  // namespace asffix

#endif
