// Matroska writer test helpers: sources made by ffmpeg and cut into frames by our demuxer,
// the frames written through BL_CreateHandle(13) into the positioned sink, an independent
// EBML walker over the result, and the peers (mkvinfo, mkvmerge, ffmpeg, ffprobe).
#ifndef KAVRO_TESTS_MKVTESTFIXTURES_H
#define KAVRO_TESTS_MKVTESTFIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Borlet/Borlet.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"
#include "WriterSink.h"

namespace mkvfix {

using blfix::Be16;
using blfix::Be32;
using blfix::Be64;
using blfix::Bytes;
using blfix::Sink;

const uint32_t kMkv = BL_STREAM_TYPE_MKV;

// One frame handed out by the demuxer, with its own copy of the payload.
struct SrcFrame {
    uint32_t type = 0, sub = 0, encode = 0, rate = 0, width = 0, height = 0;
    uint32_t sampleRate = 0, bits = 0, channels = 0;
    int32_t time = 0;
    Bytes data;
};

// Runs the demuxer over a whole file of the given QN_STREAM_TYPE.
inline std::vector<SrcFrame> Demux(const std::string& path, int qnType) {
    std::vector<SrcFrame> out;
    Bytes in = testutil::ReadFile(path);
    void* h = QN_CreateQuarnEx(qnType, 0);
    EXPECT_NE(h, nullptr);
    if (h == nullptr || in.empty()) return out;
    auto drain = [&] {
        QN_FRAME_INFO f;
        while (QN_GetOneFrame(h, &f) == 0) {
            if (f.streamPointer == nullptr || f.streamLen <= 0) continue;
            SrcFrame s;
            s.type = static_cast<uint32_t>(f.frameType);
            s.sub = static_cast<uint32_t>(f.frameSubType);
            s.encode = static_cast<uint32_t>(f.frameEncodeType);
            s.rate = static_cast<uint32_t>(f.frameRate);
            s.width = static_cast<uint32_t>(f.width);
            s.height = static_cast<uint32_t>(f.height);
            s.sampleRate = static_cast<uint32_t>(f.samplesPerSec);
            s.bits = static_cast<uint32_t>(f.bitsPerSample);
            s.channels = static_cast<uint32_t>(f.channels);
            s.time = f.timeStamp;
            s.data.assign(f.streamPointer, f.streamPointer + f.streamLen);
            out.push_back(std::move(s));
        }
    };
    for (size_t at = 0; at < in.size(); at += 65536) {
        const size_t n = std::min<size_t>(65536, in.size() - at);
        EXPECT_EQ(QN_ParseData(h, in.data() + at, static_cast<int>(n)), 0);
        drain();
    }
    QN_FlushBuffer(h);
    drain();
    QN_Destroy(h);
    return out;
}

inline BLFrameInfo ToBL(SrcFrame& s) {
    BLFrameInfo f = blfix::Frame(s.type, s.data);
    f.frame_sub_type = s.sub;
    f.frame_encode = s.encode;
    f.frame_time = static_cast<uint32_t>(s.time);
    f.frame_rate = s.rate;
    f.width = s.width;
    f.heigth = s.height;
    f.sample_rate = s.sampleRate;
    f.bit_per_sample = s.bits;
    f.channels = s.channels;
    return f;
}

// Writes all frames in order; every answer must be 0.
inline void WriteAll(Sink& s, std::vector<SrcFrame>& frames) {
    ASSERT_EQ(s.Header(0), 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        BLFrameInfo f = ToBL(frames[i]);
        ASSERT_EQ(s.Input(f), 0) << "frame " << i;
    }
    ASSERT_EQ(s.Tail(), 0);
}

inline std::string SaveMkv(const Bytes& image) {
    const std::string path = testutil::TempPath(".mkv");
    testutil::WriteFile(path, image.data(), image.size());
    return path;
}

// ---- EBML walker ------------------------------------------------------------------------

struct Element {
    uint32_t id = 0;    // with its length marker, as written
    uint64_t pos = 0;   // of the ID
    uint32_t head = 0;  // ID and size bytes
    uint64_t size = 0;  // of the content
    Bytes data;         // content of small leaf elements
    std::vector<Element> children;
    uint64_t Uint() const {
        uint64_t v = 0;
        for (uint8_t b : data) v = (v << 8) | b;
        return v;
    }
    const Element* Find(uint32_t child) const {
        for (const Element& c : children)
            if (c.id == child) return &c;
        return nullptr;
    }
    std::vector<const Element*> All(uint32_t child) const {
        std::vector<const Element*> v;
        for (const Element& c : children)
            if (c.id == child) v.push_back(&c);
        return v;
    }
};

// Bytes [pos, pos + n) of the file, empty when they are not known.
using Reader = std::function<Bytes(uint64_t pos, size_t n)>;

inline Reader ImageReader(const Bytes& image) {
    return [&image](uint64_t pos, size_t n) {
        if (pos > image.size() || image.size() - pos < n) return Bytes();
        return Bytes(image.begin() + static_cast<long>(pos), image.begin() + static_cast<long>(pos + n));
    };
}

inline bool IsMaster(uint32_t id) {
    switch (id) {
    case 0x1A45DFA3: case 0x18538067: case 0x114D9B74: case 0x4DBB: case 0x1549A966: case 0x1654AE6B:
    case 0xAE: case 0xE0: case 0xE1: case 0x1F43B675: case 0x1C53BB6B: case 0xBB: case 0xB7:
        return true;
    default:
        return false;
    }
}

// Reads one vint at p (at most 8 bytes available in n); keepMarker for IDs. 0 bytes on error.
inline uint32_t ReadVint(const uint8_t* p, size_t n, bool keepMarker, uint64_t* value) {
    if (n == 0 || p[0] == 0) return 0;
    uint32_t len = 1;
    while ((p[0] & (0x80 >> (len - 1))) == 0) ++len;
    if (len > n) return 0;
    uint64_t v = keepMarker ? p[0] : (p[0] & (0xFF >> len));
    for (uint32_t i = 1; i < len; ++i) v = (v << 8) | p[i];
    *value = v;
    return len;
}

// The elements in [pos, end); ok is false at the first head that cannot be read or that
// runs past end.
inline std::vector<Element> Walk(const Reader& rd, uint64_t pos, uint64_t end, bool* ok) {
    std::vector<Element> out;
    while (pos < end) {
        const Bytes h = rd(pos, static_cast<size_t>(std::min<uint64_t>(12, end - pos)));
        Element e;
        e.pos = pos;
        uint64_t id = 0, size = 0;
        const uint32_t a = ReadVint(h.data(), h.size(), true, &id);
        const uint32_t b = a == 0 ? 0 : ReadVint(h.data() + a, h.size() - a, false, &size);
        if (a == 0 || b == 0 || size > end - pos - a - b) {
            *ok = false;
            return out;
        }
        e.id = static_cast<uint32_t>(id);
        e.head = a + b;
        e.size = size;
        if (IsMaster(e.id)) {
            e.children = Walk(rd, pos + e.head, pos + e.head + size, ok);
        } else if (size <= 4096) {
            e.data = rd(pos + e.head, static_cast<size_t>(size));
        } else {
            e.data = rd(pos + e.head, 4);  // the SimpleBlock head
        }
        pos += e.head + size;
        out.push_back(std::move(e));
    }
    return out;
}

// The top level of a file: EBML and the Segment.
inline std::vector<Element> WalkFile(const Reader& rd, uint64_t fileSize, bool* ok) {
    *ok = true;
    return Walk(rd, 0, fileSize, ok);
}

// A SimpleBlock's track, relative time and flags from its content.
struct BlockHead {
    int track = 0;
    int16_t time = 0;
    uint8_t flags = 0;
};
inline BlockHead ReadBlockHead(const Element& b) {
    BlockHead h;
    if (b.data.size() < 4) return h;
    h.track = b.data[0] & 0x7F;
    h.time = static_cast<int16_t>(Be16(b.data.data() + 1));
    h.flags = b.data[3];
    return h;
}

// A whole file taken apart: the top level and its Segment (null when the walk failed).
struct Parsed {
    std::vector<Element> top;
    bool ok = false;
    const Element* seg() const { return ok && top.size() == 2 && top[1].id == 0x18538067 ? &top[1] : nullptr; }
};
inline Parsed ParseImage(const Bytes& image) {
    Parsed p;
    p.top = WalkFile(ImageReader(image), image.size(), &p.ok);
    return p;
}

// One SimpleBlock with its absolute time (cluster Timecode + relative time).
struct Block {
    int track = 0;
    int64_t time = 0;
    int16_t rel = 0;
    bool key = false;
    uint64_t pos = 0;   // of the block's ID
    uint64_t size = 0;  // content
    Bytes head;         // the first content bytes kept by the walker (whole content when small)
};
inline std::vector<Block> Blocks(const Element& seg) {
    std::vector<Block> out;
    for (const Element* c : seg.All(0x1F43B675)) {
        const Element* tc = c->Find(0xE7);
        const int64_t base = tc != nullptr ? static_cast<int64_t>(tc->Uint()) : 0;
        for (const Element* b : c->All(0xA3)) {
            const BlockHead h = ReadBlockHead(*b);
            out.push_back({h.track, base + h.time, h.time, (h.flags & 0x80) != 0, b->pos, b->size, b->data});
        }
    }
    return out;
}

// ---- Peers ------------------------------------------------------------------------------

// mkvinfo's whole output at the given verbosity ("" or "-v"); warnings and errors show as
// "(mkvinfo) Warning"/"Error" lines.
inline std::string Mkvinfo(const std::string& path, const std::string& opts = "") {
    std::string out;
    testutil::Run("mkvinfo " + opts + " '" + path + "' 2>&1", &out);
    return out;
}

inline bool MkvinfoClean(const std::string& text) {
    return text.find("Warning") == std::string::npos && text.find("Error") == std::string::npos &&
           text.find("error") == std::string::npos && text.find("warning") == std::string::npos;
}

inline std::string MkvmergeJ(const std::string& path) {
    std::string out;
    testutil::Run("mkvmerge -J '" + path + "' 2>&1", &out);
    return out;
}

// What "ffmpeg -v warning -c copy" and a strict decode print (both empty for a good file).
inline std::string FfmpegCopyWarnings(const std::string& path) {
    std::string out;
    testutil::Run("ffmpeg -nostdin -v warning -i '" + path + "' -map 0 -c copy -f null - 2>&1", &out);
    return out;
}
inline std::string FfmpegStrict(const std::string& path, const std::string& outOpts = "") {
    std::string out;
    testutil::Run("ffmpeg -nostdin -v error -xerror -err_detect explode -i '" + path + "' " + outOpts + " -f null - 2>&1",
                  &out);
    return out;
}

}  // namespace mkvfix

#endif
