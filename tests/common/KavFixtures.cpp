/*
 * Builds KAV frames and the blocks that go with them byte by byte, and cuts real media into pieces
 * to use as payload. Build wraps a Frame's extension bytes and payload in a 24-byte head and an
 * 8-byte tail, with switches that spoil single fields. The functions named after a tag return
 * small blocks starting with that tag byte, which Concat can join. H264AccessUnits and G711Frames
 * run ffmpeg through testutil and return nothing when it fails.
 */
#include "KavFixtures.h"

#include <cstring>

#include "TestUtil.h"

namespace kavfix {

namespace {

// Writes in place, low byte first, and drops bits above 16. The buffer must already reach past the
// field; Put24 and Put32 rest on this too.
void Put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put24(Bytes& b, size_t at, uint32_t v)
{
    Put16(b, at, v);
    b[at + 2] = static_cast<uint8_t>(v >> 16);
}

void Put32(Bytes& b, size_t at, uint32_t v)
{
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

// Steps of 7 modulo 256 give each position its own value for 256 bytes, so shifted data shows:
// seed 0x31 starts 31 38 3F.
Bytes Fill(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

}  // namespace

void Append(Bytes& to, const Bytes& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

Bytes Concat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        Append(out, p);
    return out;
}

Bytes Build(const Frame& f)
{
    // The length covers head, extensions, payload and tail: 4 extension bytes and 100 of payload
    // give 136.
    const size_t total = 24 + f.ext.size() + f.payload.size() + 8;
    Bytes b(24, 0);
    std::memcpy(b.data(), f.headMagic, 4);
    b[4] = f.type;
    b[5] = f.subType;
    b[6] = f.channel;
    b[7] = f.subSeq;
    Put32(b, 8, f.seq);
    // A negative override means the real length. An override changes only the head; the tail still
    // carries the real total.
    Put32(b, 12, f.lengthOverride >= 0 ? static_cast<uint32_t>(f.lengthOverride) : static_cast<uint32_t>(total));
    Put32(b, 16, f.date);
    Put16(b, 20, f.timeStamp);
    // One byte holds this length, so extensions beyond 255 bytes would be recorded modulo 256.
    b[22] = static_cast<uint8_t>(f.extLenOverride >= 0 ? f.extLenOverride : static_cast<int>(f.ext.size()));
    uint8_t sum = 0;
    // The sum runs over the 23 bytes before it and must come after they are all set. It includes
    // any overridden length, so such a frame still has a matching sum.
    for (int i = 0; i < 23; ++i)
        sum = static_cast<uint8_t>(sum + b[i]);
    b[23] = static_cast<uint8_t>(sum + (f.badSum ? 1 : 0));
    Append(b, f.ext);
    Append(b, f.payload);
    Bytes tail(8, 0);
    std::memcpy(tail.data(), f.tailMagic, 4);
    if (f.badTailMark)
        tail[3] = 'X';
    Put32(tail, 4, static_cast<uint32_t>(total) + (f.badTailLen ? 1 : 0));
    Append(b, tail);
    return b;
}

// From the low end: 6 bits second, 6 minute, 5 hour, 5 day, 4 month, 6 years since 2000, so years
// run from 2000 to 2063. 2024-03-05 01:02:03 gives 0x60CA1083.
uint32_t PackDate(int year, int month, int day, int hour, int minute, int second)
{
    return static_cast<uint32_t>(second & 0x3F) | (static_cast<uint32_t>(minute & 0x3F) << 6) |
           (static_cast<uint32_t>(hour & 0x1F) << 12) | (static_cast<uint32_t>(day & 0x1F) << 17) |
           (static_cast<uint32_t>(month & 0x0F) << 22) | (static_cast<uint32_t>((year - 2000) & 0x3F) << 26);
}

// Adds little-endian 32-bit words modulo 2^32, with a short last word padded by zeros: 1 2 3 4 5
// gives 0x04030201 + 5 = 0x04030206.
uint32_t Sum32(const Bytes& b)
{
    uint32_t s = 0;
    for (size_t i = 0; i < b.size(); ++i)
        s += static_cast<uint32_t>(b[i]) << (8 * (i % 4));
    return s;
}

// Same word layout as Sum32, but with exclusive or: 1 2 3 4 5 gives 0x04030204.
uint32_t Xor32(const Bytes& b)
{
    uint32_t s = 0;
    for (size_t i = 0; i < b.size(); ++i)
        s ^= static_cast<uint32_t>(b[i]) << (8 * (i % 4));
    return s;
}

uint32_t Crc32(const Bytes& b)
{
    return testutil::Crc32(b.data(), b.size());
}

Bytes E80(uint8_t interlace, uint8_t width8, uint8_t height8) { return {0x80, interlace, width8, height8}; }
Bytes E81(uint8_t gop, uint8_t codec, uint8_t rate) { return {0x81, gop, codec, rate}; }
Bytes E82(uint8_t interlace, uint16_t width, uint16_t height)
{
    Bytes b = {0x82, interlace, 0, 0, 0, 0, 0, 0};
    Put16(b, 4, width);
    Put16(b, 6, height);
    return b;
}
Bytes E83(uint8_t channels, uint8_t codec, uint8_t rateIndex) { return {0x83, channels, codec, rateIndex}; }
Bytes E84(uint8_t dataSubType, uint16_t dataLen)
{
    Bytes b = {0x84, dataSubType, 0, 0};
    Put16(b, 2, dataLen);
    return b;
}
Bytes E85(uint8_t type, uint8_t len, uint8_t value) { return {0x85, type, len, value}; }
// The check value sits unaligned in bytes 1 to 4, and the kind in the last byte.
Bytes E88(uint32_t check, uint8_t kind)
{
    Bytes b = {0x88, 0, 0, 0, 0, 0, 0, kind};
    Put32(b, 1, check);
    return b;
}
Bytes E88For(const Bytes& payload, uint8_t kind)
{
    // A kind above 2 has no algorithm here and gets a check of 0.
    uint32_t v = kind == 0 ? Sum32(payload) : kind == 1 ? Xor32(payload) : kind == 2 ? Crc32(payload) : 0;
    return E88(v, kind);
}
Bytes E89(uint8_t code) { return {0x89, code, 0, 0}; }
Bytes E8A(uint8_t gop, uint8_t codec, uint16_t num, uint16_t den)
{
    Bytes b = {0x8A, gop, codec, 0, 0, 0, 0, 0};
    Put16(b, 4, num);
    Put16(b, 6, den);
    return b;
}
Bytes E8B(uint8_t rotation) { return {0x8B, rotation, 0, 0}; }
Bytes E8C(uint8_t channels, uint8_t codec, uint8_t rateIndex, uint8_t bitrateIndex)
{
    return {0x8C, 8, channels, codec, rateIndex, bitrateIndex, 0, 0};
}
Bytes E91(uint8_t gain, uint8_t denoise, uint8_t mounting) { return {0x91, gain, denoise, mounting, 0, 0, 0, 0}; }
Bytes E92(uint16_t company, uint16_t headerLen)
{
    Bytes b(8, 0);
    b[0] = 0x92;
    Put16(b, 2, company);
    Put16(b, 4, headerLen);
    return b;
}
Bytes E93(uint8_t mode, uint8_t intensity, uint8_t airMode, uint8_t airIntensity)
{
    return {0x93, mode, intensity, airMode, airIntensity, 0, 0, 0};
}
Bytes E94(uint8_t levels, uint8_t level) { return {0x94, levels, level, 0}; }
Bytes E95(uint8_t code, uint16_t offset, uint32_t len)
{
    Bytes b(8, 0);
    b[0] = 0x95;
    b[1] = code;
    Put16(b, 2, offset);
    Put32(b, 4, len);
    return b;
}
Bytes E96(uint8_t total, uint8_t cur) { return {0x96, total, cur, 0}; }
// The 8-byte head is followed by 16 bytes for each of the n * m cells: 2 by 3 gives 104 bytes in
// all.
Bytes E99(uint8_t n, uint8_t m, uint16_t srcW, uint16_t srcH)
{
    Bytes b(8, 0);
    b[0] = 0x99;
    b[1] = n;
    b[2] = m;
    Put16(b, 3, srcW);
    Put16(b, 5, srcH);
    Append(b, Fill(16u * n * m, 0x31));
    return b;
}
Bytes E9A(uint8_t mode, uint16_t x, uint16_t y, uint16_t r)
{
    Bytes b(8, 0);
    b[0] = 0x9A;
    b[1] = mode;
    Put16(b, 2, x);
    Put16(b, 4, y);
    Put16(b, 6, r);
    return b;
}
Bytes E9B(uint8_t dw, uint8_t dh, uint8_t cw, uint8_t ch) { return {0x9B, dw, dh, cw, ch, 0, 0, 0}; }
Bytes E9C(uint32_t sampleLen, const Bytes& signature, uint8_t digest, uint8_t cipher)
{
    Bytes b(8, 0);
    b[0] = 0x9C;
    Put24(b, 1, sampleLen);
    Put16(b, 4, static_cast<uint32_t>(signature.size()));
    b[6] = digest;
    b[7] = cipher;
    Append(b, signature);
    return b;
}
Bytes EA0(uint16_t millis)
{
    Bytes b = {0xA0, 0, 0, 0};
    Put16(b, 2, millis);
    return b;
}
Bytes EA1(uint8_t flags) { return {0xA1, flags, 0, 0}; }
// Byte 1 is the whole block's size and byte 7 the key's alone, so a key may have at most 247 bytes
// before byte 1 wraps.
Bytes EB0(uint16_t dataSize, const Bytes& key)
{
    Bytes b(8, 0);
    b[0] = 0xB0;
    b[1] = static_cast<uint8_t>(8 + key.size());
    Put16(b, 2, dataSize);
    b[7] = static_cast<uint8_t>(key.size());
    Append(b, key);
    return b;
}
Bytes EB1(const Bytes& osd)
{
    Bytes b = {0xB1, static_cast<uint8_t>(2 + osd.size())};
    Append(b, osd);
    return b;
}
Bytes EB2(uint16_t distance)
{
    Bytes b = {0xB2, 4, 0, 0};
    Put16(b, 2, distance);
    return b;
}
// The check is split around the nonce bytes: 0x11223344 puts 44 33 at 2 and 22 11 at 6.
Bytes EB3(uint32_t check, uint8_t nonce0, uint8_t nonce1)
{
    Bytes b = {0xB3, 8, 0, 0, nonce0, nonce1, 0, 0};
    Put16(b, 2, check & 0xFFFF);
    Put16(b, 6, check >> 16);
    return b;
}
// The size byte holds 4 + 8 * m * n, which fits while m * n is at most 31.
Bytes EB4(uint8_t m, uint8_t n)
{
    Bytes b = {0xB4, static_cast<uint8_t>(4 + 8u * m * n), m, n};
    Append(b, Fill(8u * m * n, 0x17));
    return b;
}
// Fills the full 76-byte layout first and then cuts it to size, so a short block is a true prefix
// of the long one. A null keyId or iv leaves its 16 bytes zero.
Bytes EB5(uint8_t code, uint32_t offset, uint32_t len, const uint8_t* keyId, uint16_t check, const uint8_t* iv, int size)
{
    Bytes b(76, 0);
    b[0] = 0xB5;
    b[1] = static_cast<uint8_t>(size);
    b[2] = code;
    Put24(b, 3, offset);
    Put24(b, 6, len);
    if (keyId != nullptr)
        std::memcpy(b.data() + 9, keyId, 16);
    Put16(b, 25, check);
    if (iv != nullptr)
        std::memcpy(b.data() + 27, iv, 16);
    for (int i = 0; i < 32; ++i)
        b[43 + i] = static_cast<uint8_t>(0xC0 + i);
    if (size >= 3 && size <= 76)
        b.resize(static_cast<size_t>(size));
    else
        b.resize(4);  // a size the reader counts as 4 bytes
    return b;
}
// The size is fixed at 80. Bytes 9 to 26 stay zero, and the iv sits at 27 as in EB5.
Bytes EB6(uint8_t code, uint32_t offset, uint32_t len, const uint8_t* iv, uint8_t vekCode)
{
    Bytes b(80, 0);
    b[0] = 0xB6;
    b[1] = 80;
    b[2] = code;
    Put24(b, 3, offset);
    Put24(b, 6, len);
    if (iv != nullptr)
        std::memcpy(b.data() + 27, iv, 16);
    b[43] = vekCode;
    for (int i = 0; i < 20; ++i)
        b[44 + i] = static_cast<uint8_t>('0' + i % 10);
    for (int i = 0; i < 16; ++i)
        b[64 + i] = static_cast<uint8_t>(0xA0 + i);
    return b;
}
Bytes EB8(uint32_t yuvStamp)
{
    Bytes b = {0xB8, 8, 0, 0, 0, 0, 0, 0};
    Put32(b, 4, yuvStamp);
    return b;
}
Bytes EB9(uint8_t privacy) { return {0xB9, 8, privacy, 0, 0, 0, 0, 0}; }
// The tag and size bytes are present even when the size says 0 or 1, so the block can be longer
// than it claims.
Bytes ESized(uint8_t tag, uint8_t size)
{
    Bytes b(size < 2 ? 2 : size, 0x5A);
    b[0] = tag;
    b[1] = size;
    return b;
}

// The kind is cut or zero-padded to four bytes. The CRC covers the data only, and badCrc flips its
// lowest bit, so it can never match by chance.
Bytes Watermark(const std::string& kind, const Bytes& data, bool badCrc)
{
    Bytes b(12, 0);
    for (size_t i = 0; i < 4 && i < kind.size(); ++i)
        b[i] = static_cast<uint8_t>(kind[i]);
    Put32(b, 4, Crc32(data) ^ (badCrc ? 1u : 0u));
    Put32(b, 8, static_cast<uint32_t>(data.size()));
    Append(b, data);
    return b;
}

// Header fields that do not fit into headerSize are left out, so a header of 2 keeps only the size
// and purpose.
Bytes Overlay(uint8_t headerSize, uint8_t purpose, uint8_t action, uint8_t format, const Bytes& picture)
{
    Bytes b(headerSize, 0);
    if (headerSize > 0)
        b[0] = headerSize;
    if (headerSize > 1)
        b[1] = purpose;
    if (headerSize > 2)
        b[2] = action;
    if (headerSize > 3)
        b[3] = format;
    Append(b, picture);
    return b;
}

Bytes Osd(uint16_t headerSize, uint16_t x, uint16_t y, uint8_t charSize, uint8_t align, uint32_t rgba, const Bytes& text)
{
    // At least 20 bytes are allocated so the writes below stay in range; the later resize cuts a
    // shorter header. A header of 8 keeps the position and charSize but loses align and rgba.
    Bytes b(headerSize > 20 ? headerSize : 20, 0);
    Put16(b, 0, headerSize);
    Put16(b, 2, x);
    Put16(b, 4, y);
    b[6] = charSize;
    b[10] = align;
    Put32(b, 12, rgba);
    b.resize(headerSize);
    Append(b, text);
    return b;
}

Bytes KeyDataV3(const Bytes& keyList)
{
    Bytes b = {3, 0, 0, 0};
    // The length also counts the zero byte at 3. A 10-byte list gives 11 in a block of 18 bytes.
    Put16(b, 1, static_cast<uint32_t>(keyList.size() + 1));
    Append(b, keyList);
    Append(b, Bytes(4, 0xEE));  // room so that L stays below the payload length - 2
    return b;
}

// The segments are built first because the head needs their total length. vekId and iv must each
// point at 16 bytes, as null is not checked here.
Bytes KeyDataV4(const Bytes& kekId, uint8_t kekKind, uint8_t decryptKind, const uint8_t* vekId, const uint8_t* iv,
                const Bytes& wrappedKey, bool withSkippedSegment)
{
    Bytes segs;
    // A segment of type 7 with five bytes of data goes in front, which a reader has to step over
    // by its length.
    if (withSkippedSegment)
        Append(segs, Bytes{7, 5, 1, 2, 3, 4, 5});
    // The length leaves out the type and length bytes: 1 + 16 + 16 = 33 plus the key, so 49 for a
    // 16-byte key.
    Bytes seg = {1, static_cast<uint8_t>(33 + wrappedKey.size()), decryptKind};
    seg.insert(seg.end(), vekId, vekId + 16);
    seg.insert(seg.end(), iv, iv + 16);
    Append(seg, wrappedKey);
    Append(segs, seg);
    Bytes b(8, 0);
    b[0] = 4;
    b[1] = static_cast<uint8_t>(kekId.size());
    Put16(b, 2, static_cast<uint32_t>(segs.size()));
    b[4] = kekKind;
    Append(b, kekId);
    Append(b, segs);
    return b;
}

namespace {

std::vector<size_t> StartCodes(const Bytes& s)
{
    std::vector<size_t> at;
    // A code counts only if a byte follows it, which lets H264AccessUnits read the NAL header
    // without a bounds check.
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // A zero in front makes it a 4-byte code, and the position moves back to include it:
            // 00 00 00 01 65 gives 0, not 1.
            at.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    return at;
}

}  // namespace

std::vector<AccessUnit> H264AccessUnits(int width, int height, int frames, int gop)
{
    std::vector<AccessUnit> units;
    const std::string path = testutil::TempPath(".h264");
    const std::string args = "-f lavfi -i testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":rate=25 -frames:v " + std::to_string(frames) +
                             " -c:v libx264 -preset ultrafast -bf 0 -g " + std::to_string(gop) +
                             " -x264-params aud=1 -pix_fmt yuv420p -f h264 " + path;
    if (!testutil::Ffmpeg(args))
        return units;
    const Bytes s = testutil::ReadFile(path);
    const std::vector<size_t> at = StartCodes(s);
    AccessUnit cur;
    bool open = false;
    for (size_t k = 0; k < at.size(); ++k) {
        const size_t begin = at[k];
        const size_t end = k + 1 < at.size() ? at[k + 1] : s.size();
        size_t hdr = begin + (s[begin + 2] == 1 ? 3 : 4);
        const int nalType = s[hdr] & 0x1F;
        // Relies on the aud=1 option above. Anything before the first delimiter is dropped with
        // the old cur.
        if (nalType == 9) {  // access unit delimiter starts the next unit
            if (open)
                units.push_back(cur);
            cur = AccessUnit();
            open = true;
        }
        // Type 5 is an IDR slice.
        if (nalType == 5)
            cur.key = true;
        cur.data.insert(cur.data.end(), s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(end));
    }
    // No delimiter follows the last unit, so it is stored here.
    if (open)
        units.push_back(cur);
    return units;
}

std::vector<Bytes> G711Frames(double seconds, size_t frameBytes)
{
    std::vector<Bytes> out;
    const std::string path = testutil::TempPath(".al");
    if (!testutil::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000 -t " + std::to_string(seconds) +
                          " -ac 1 -c:a pcm_alaw -f alaw " + path))
        return out;
    const Bytes s = testutil::ReadFile(path);
    // At 8000 one-byte samples a second, 160 bytes are 20 ms, so one second gives 50 frames. The
    // last frame may be shorter, and frameBytes must not be zero.
    for (size_t i = 0; i < s.size(); i += frameBytes)
        out.emplace_back(s.begin() + static_cast<long>(i),
                         s.begin() + static_cast<long>(i + frameBytes < s.size() ? i + frameBytes : s.size()));
    return out;
}

}  // namespace kavfix
