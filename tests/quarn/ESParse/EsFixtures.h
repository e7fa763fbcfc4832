// Header-only helpers for elementary-stream tests: a bit writer for hand-made headers and NAL
// units, and ffmpeg/ffprobe wrappers that make small streams and list their access
// units with the picture type ffprobe decodes for each.
#ifndef KAVRO_TESTS_ESFIXTURES_H
#define KAVRO_TESTS_ESFIXTURES_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "IAnalyzer/FrameInfo.h"
#include "ProbeUnits.h"
#include "TestUtil.h"

namespace esfix {

using Bytes = std::vector<uint8_t>;

// A frame record with every field zero, as a parser gets it from a reader.
inline Kavro::Quarn::FrameInfo Zeroed() {
    Kavro::Quarn::FrameInfo f;
    std::memset(&f, 0, sizeof(f));
    return f;
}

class BitWriter {
public:
    void Bits(uint64_t value, int n);
    void Bit(bool b) { Bits(b ? 1 : 0, 1); }
    void Ue(uint32_t v);
    void Se(int32_t v);
    // rbsp_stop_one_bit and alignment zeros.
    void Trailing();
    void AlignZero();
    const Bytes& Data() const { return m_data; }
    size_t BitCount() const { return m_bits; }

private:
    Bytes m_data;
    size_t m_bits = 0;
};

inline void BitWriter::Bits(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (m_bits % 8 == 0) m_data.push_back(0);
        if ((value >> i) & 1) m_data.back() |= static_cast<uint8_t>(0x80 >> (m_bits % 8));
        ++m_bits;
    }
}

inline void BitWriter::Ue(uint32_t v) {
    const uint64_t x = uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    Bits(0, len);
    Bits(x, len + 1);
}

inline void BitWriter::Se(int32_t v) { Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * int64_t(v))); }

inline void BitWriter::Trailing() {
    Bit(true);
    AlignZero();
}

inline void BitWriter::AlignZero() {
    while (m_bits % 8 != 0) Bit(false);
}

// Inserts emulation-prevention bytes (03 before 00/01/02/03 after two zeros).
inline Bytes Escape(const Bytes& rbsp) {
    Bytes out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// 00 00 00 01 (or 00 00 01) + header bytes + escaped payload.
inline Bytes Nal(const Bytes& header, const Bytes& rbsp, bool fourByteStartCode = true) {
    Bytes out;
    if (fourByteStartCode) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), header.begin(), header.end());
    Bytes esc = Escape(rbsp);
    out.insert(out.end(), esc.begin(), esc.end());
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// SVAC slice header bits: pps id, frame_num, (IDR: one ue), the field flags when
// interlaced (field 0 frame, 1 top, 2 bottom, -1 progressive), first_mb, slice_type;
// then fillCount bytes of fill.
inline Bytes SvacSliceRbsp(int type, uint32_t frameNum, int field, uint32_t firstMb, uint32_t sliceType,
                           uint8_t fill, int fillCount) {
    BitWriter w;
    w.Ue(0);
    w.Bits(frameNum, 8);
    if (type == 2 || type == 4) w.Ue(0);
    if (field >= 0) {
        w.Bit(field > 0);
        if (field > 0) w.Bit(field == 2);
    }
    w.Ue(firstMb);
    w.Ue(sliceType);
    w.AlignZero();
    for (int i = 0; i < fillCount; ++i) w.Bits(fill, 8);
    return w.Data();
}

// Runs ffmpeg to make a stream file once per process; answers "" when ffmpeg fails.
inline std::string MakeStream(const std::string& key, const std::string& ext, const std::string& args) {
    static std::map<std::string, std::string> made;
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    std::string path = testutil::TempPath(ext);
    std::string result = testutil::Ffmpeg(args + " " + path) ? path : std::string();
    made[key] = result;
    return result;
}

// Payloads of the video tags of an FLV file (without the tag's first byte), in file order.
inline std::vector<Bytes> FlvVideoPayloads(const Bytes& flv) {
    std::vector<Bytes> out;
    if (flv.size() < 13) return out;
    size_t pos = (size_t(flv[5]) << 24 | size_t(flv[6]) << 16 | size_t(flv[7]) << 8 | flv[8]) + 4;
    while (pos + 11 <= flv.size()) {
        const uint8_t type = flv[pos] & 0x1F;
        const size_t size = size_t(flv[pos + 1]) << 16 | size_t(flv[pos + 2]) << 8 | flv[pos + 3];
        const size_t data = pos + 11;
        if (data + size > flv.size()) break;
        if (type == 9 && size > 1) out.emplace_back(flv.begin() + data + 1, flv.begin() + data + size);
        pos = data + size + 4;
    }
    return out;
}

}  // namespace esfix

#endif
