// Builders of KAV frame streams for reader tests: heads with their byte sum, extension
// entries of every tag, payload checks, damaged heads and tails, payload sub-formats and
// key frames. Built from the frame layout alone, independent of any writer in the tree.
#ifndef KAVRO_TESTS_KAVFIXTURES_H
#define KAVRO_TESTS_KAVFIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace kavfix {

using Bytes = std::vector<uint8_t>;

// Frame type codes of the head.
enum : uint8_t { kVideoI = 0xFD, kVideoP = 0xFC, kVideoB = 0xFE, kJpeg = 0xFB, kAudio = 0xF0, kData = 0xF1,
                 kData2 = 0xF2, kData55 = 0x55, kNoKind = 0x80 };

struct Frame {
    uint8_t type = kVideoI;
    uint8_t subType = 0;
    uint8_t channel = 0;
    uint8_t subSeq = 0;
    uint32_t seq = 0;
    uint32_t date = 0;       // packed date
    uint16_t timeStamp = 0;  // milliseconds
    Bytes ext;               // extension area, concatenated entries
    Bytes payload;
    // Damage switches.
    bool badSum = false;        // head byte 23 off by one
    bool badTailMark = false;   // "kvav" becomes "kvaX"
    bool badTailLen = false;    // tail length off by one
    int64_t lengthOverride = -1;  // head dwFrameLen written as given (the bytes stay as built)
    int extLenOverride = -1;      // head nExtFrameLen written as given
    // Head and tail magics: the customer copy of the format (QMAV) writes its own.
    const char* headMagic = "KVAV";
    const char* tailMagic = "kvav";
};

Bytes Build(const Frame& f);
Bytes Concat(const std::vector<Bytes>& parts);
void Append(Bytes& to, const Bytes& from);

uint32_t PackDate(int year, int month, int day, int hour, int minute, int second);

// Independent checksums for entry 0x88 (kind 0 word sum, 1 word XOR, 2 CRC-32).
uint32_t Sum32(const Bytes& b);
uint32_t Xor32(const Bytes& b);
uint32_t Crc32(const Bytes& b);

// Extension entries, byte for byte as the frame carries them.
Bytes E80(uint8_t interlace, uint8_t width8, uint8_t height8);
Bytes E81(uint8_t gop, uint8_t codec, uint8_t rate);
Bytes E82(uint8_t interlace, uint16_t width, uint16_t height);
Bytes E83(uint8_t channels, uint8_t codec, uint8_t rateIndex);
Bytes E84(uint8_t dataSubType, uint16_t dataLen);
Bytes E85(uint8_t type, uint8_t len, uint8_t value);
Bytes E88(uint32_t check, uint8_t kind);
Bytes E88For(const Bytes& payload, uint8_t kind);  // a correct check of the given kind
Bytes E89(uint8_t code);
Bytes E8A(uint8_t gop, uint8_t codec, uint16_t num, uint16_t den);
Bytes E8B(uint8_t rotation);
Bytes E8C(uint8_t channels, uint8_t codec, uint8_t rateIndex, uint8_t bitrateIndex);
Bytes E91(uint8_t gain, uint8_t denoise, uint8_t mounting);
Bytes E92(uint16_t company, uint16_t headerLen);
Bytes E93(uint8_t mode, uint8_t intensity, uint8_t airMode, uint8_t airIntensity);
Bytes E94(uint8_t levels, uint8_t level);
Bytes E95(uint8_t code, uint16_t offset, uint32_t len);
Bytes E96(uint8_t total, uint8_t cur);
Bytes E99(uint8_t n, uint8_t m, uint16_t srcW, uint16_t srcH);  // with 16 x n x m table bytes
Bytes E9A(uint8_t mode, uint16_t x, uint16_t y, uint16_t r);
Bytes E9B(uint8_t dw, uint8_t dh, uint8_t cw, uint8_t ch);
Bytes E9C(uint32_t sampleLen, const Bytes& signature, uint8_t digest, uint8_t cipher);
Bytes EA0(uint16_t millis);
Bytes EA1(uint8_t flags);
Bytes EB0(uint16_t dataSize, const Bytes& key);
Bytes EB1(const Bytes& osd);
Bytes EB2(uint16_t distance);
Bytes EB3(uint32_t check, uint8_t nonce0, uint8_t nonce1);
Bytes EB4(uint8_t m, uint8_t n);  // with m x n x 8 table bytes
// Key-id encryption entry; size 76 unless given.
Bytes EB5(uint8_t code, uint32_t offset, uint32_t len, const uint8_t* keyId, uint16_t check, const uint8_t* iv,
          int size = 76);
Bytes EB6(uint8_t code, uint32_t offset, uint32_t len, const uint8_t* iv, uint8_t vekCode);
Bytes EB8(uint32_t yuvStamp);
Bytes EB9(uint8_t privacy);
Bytes ESized(uint8_t tag, uint8_t size);  // any size-byte entry, filled with 0x5A

// Payload sub-formats.
Bytes Watermark(const std::string& kind, const Bytes& data, bool badCrc = false);
Bytes Overlay(uint8_t headerSize, uint8_t purpose, uint8_t action, uint8_t format, const Bytes& picture);
Bytes Osd(uint16_t headerSize, uint16_t x, uint16_t y, uint8_t charSize, uint8_t align, uint32_t rgba,
          const Bytes& text);
// Sub-type 25 key frames: variant 3 (a list of 49-byte records) and variant 4 (one wrapped key).
Bytes KeyDataV3(const Bytes& keyList);
Bytes KeyDataV4(const Bytes& kekId, uint8_t kekKind, uint8_t decryptKind, const uint8_t* vekId, const uint8_t* iv,
                const Bytes& wrappedKey, bool withSkippedSegment = false);

// Media made with ffmpeg at test time (empty when ffmpeg fails).
struct AccessUnit {
    Bytes data;
    bool key = false;
};
// H.264 Annex B access units (with SPS/PPS before key frames), size w x h, n frames, GOP gop.
std::vector<AccessUnit> H264AccessUnits(int width, int height, int frames, int gop);
// G.711 A-law audio cut into frames of frameBytes.
std::vector<Bytes> G711Frames(double seconds, size_t frameBytes);

}  // namespace kavfix

#endif
