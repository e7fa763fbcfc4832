// What the KAV frame format and its customer copies (QMAV) share field for field: the
// 24-byte head with its byte sum and packed date, the sample-rate map of the audio
// entries, the interlace code of the picture entries, the fields the extension entries
// both carry and the payload check of entry 0x88. The readers differ in their magics,
// entry tables (lengths and bounds), codec maps and ciphers; those stay with each.
#ifndef KAVRO_QUARN_STREAMANALZYER_KVSTD_KAVFRAMEFORMAT_H
#define KAVRO_QUARN_STREAMANALZYER_KVSTD_KAVFRAMEFORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Encrypt/QNVerify.h"
#include "IAnalyzer/FrameInfo.h"
#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn { namespace KavFrameFormat {

const int kHeadLen = 24;
const int kTailLen = 8;

inline uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t Le24(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}

inline uint32_t Le32(const uint8_t* p)
{
    return Le24(p) | (static_cast<uint32_t>(p[3]) << 24);
}

// Byte 23 of a head is the 8-bit sum of bytes 0 to 22.
inline bool HeadSumOk(const uint8_t* head)
{
    uint8_t sum = 0;
    for (int i = 0; i < 23; ++i)
        sum = static_cast<uint8_t>(sum + head[i]);
    return sum == head[23];
}

// Second in bits 0-5, minute 6-11, hour 12-16, day 17-21, month 22-25, year - 2000 26-31.
inline QN_TIME PackedDateToTime(uint32_t packed)
{
    QN_DATE_TIME d;
    d.second = packed & 0x3F;
    d.minute = (packed >> 6) & 0x3F;
    d.hour = (packed >> 12) & 0x1F;
    d.day = (packed >> 17) & 0x1F;
    d.month = (packed >> 22) & 0x0F;
    d.year = (packed >> 26) & 0x3F;
    return CQNConvert::DateTimeToQNTime(d);
}

// The sample byte of the audio entries; 0 Hz past the 14-entry map.
inline int SampleRate(uint8_t index)
{
    static const int kRates[14] = {8000, 4000, 8000, 11025, 16000, 20000, 22050,
                                   32000, 44100, 48000, 96000, 128000, 192000, 64000};
    return index < 14 ? kRates[index] : 0;
}

// Bits per sample of an audio codec byte: 8 for codes 7 and 48, else 16.
inline int SampleBits(uint8_t code)
{
    return (code == 7 || code == 48) ? 8 : 16;
}

// Interlace code of the picture entries: 1 pair, 2 progressive, else none.
inline int Deinterlace(uint8_t code)
{
    return code == 1 ? 1 : code == 2 ? 0 : 2;
}

// Codec byte of the audio entries: 10 is G.711 mu-law, the rest as written.
inline int AudioCodec(uint8_t code)
{
    return code == 10 ? static_cast<int>(QN_ENCODE_AUDIO_G711U) : static_cast<int>(code);
}

// The audio format an extension entry gives: channel count, codec byte and rate index.
inline void SetAudioFormat(FrameInfo& frame, uint8_t channels, uint8_t codec, uint8_t rateIndex)
{
    frame.channels = channels;
    frame.frameEncodeType = AudioCodec(codec);
    frame.bitsPerSample = SampleBits(codec);
    frame.samplesPerSec = SampleRate(rateIndex);
}

// The fields of an extension entry that both formats carry alike, and where the entry
// lies in the reader's entry table (ExtHead: its pHeadNN pointers, head88 and head9C).
// The reader has checked that the entry lies in the area (8 bytes for 0x82, 0x88, 0x8A,
// 0x8C, 0x91 to 0x95, 0x99 to 0x9C; 4 for the others) and adds what is its own after:
// video codecs (0x81, 0x8A), bitrates (0x83, 0x8C), encryption offsets (0x89, 0x95), the
// copy of the signature (0x9C) and the entries from 0xA0 on. entryOffset counts from the
// frame start.
template <class ExtHead>
inline void DecodeCommonEntry(const uint8_t* e, int64_t entryOffset, FrameInfo& frame, ExtKVAVIFrameInfo& extension,
                              ExtHead& head)
{
    switch (e[0]) {
    case 0x80:
        head.pHead80 = e;
        frame.width = e[2] * 8;
        frame.height = e[3] * 8;
        frame.deinterlace = Deinterlace(e[1]);
        break;
    case 0x81:
        head.pHead81 = e;
        frame.frameRate = e[3];
        break;
    case 0x82:
        head.pHead82 = e;
        frame.width = Le16(e + 4);
        frame.height = Le16(e + 6);
        frame.deinterlace = Deinterlace(e[1]);
        break;
    case 0x83:
        head.pHead83 = e;
        SetAudioFormat(frame, e[1], e[2], e[3]);
        break;
    case 0x84:
        head.pHead84 = e;
        break;
    case 0x85:
        extension.customChangeInfo.chType = e[1];
        extension.customChangeInfo.chLength = e[2];
        extension.customChangeInfo.chValue = e[3];
        break;
    case 0x88:
        head.pHead88 = e;
        std::memcpy(head.head88, e, 8);
        break;
    case 0x89:
        head.pHead89 = e;
        frame.nEncryptType = e[1] <= 2 ? e[1] + 1 : 0;
        break;
    case 0x8A:
        frame.rateValue = Le16(e + 4);
        frame.rateDenominator = Le16(e + 6);
        break;
    case 0x8B:
        head.pHead8B = e;
        frame.rotationAngle = e[1];
        break;
    case 0x8C:
        head.pHead8C = e;
        SetAudioFormat(frame, e[2], e[3], e[4]);
        break;
    case 0x91:
        head.pHead91 = e;
        extension.fishEyeGain = e[1];
        extension.fishEyeDenoiseLevel = e[2];
        extension.fishInstallStyle = e[3];
        break;
    case 0x92:
        head.pHead92 = e;
        frame.companyType = Le16(e + 2);
        frame.tpStreamHeaderLen = Le16(e + 4);
        break;
    case 0x93:
        extension.fogThrough.bIsExist = 1;
        extension.fogThrough.nMode = e[1];
        extension.fogThrough.nIntension = e[2];
        extension.fogThrough.nAirLightMode = e[3];
        extension.fogThrough.nAirLightIntesion = e[4];
        break;
    case 0x94:
        head.pHead94 = e;
        frame.allLevels = e[1];
        frame.levelOrder = e[2];
        break;
    case 0x95:
        head.pHead95 = e;
        frame.nEncryptType = e[1] <= 6 ? e[1] + 1 : 0;
        frame.encryptOffset = Le16(e + 2);
        frame.nEncryptLen = static_cast<int32_t>(Le32(e + 4));
        break;
    case 0x96:
        head.pHead96 = e;
        frame.totalChannels = e[1];
        frame.curChannel = e[2];
        break;
    case 0x99:
        extension.n_slice = e[1];
        extension.m_slice = e[2];
        extension.srcPicWidth = Le16(e + 3);
        extension.srcPicHeight = Le16(e + 5);
        extension.sliceInfoOffset = static_cast<uint16_t>(entryOffset + 8);
        extension.sliceInfoLength = static_cast<uint16_t>(16 * e[1] * e[2]);
        break;
    case 0x9A:
        head.pHead9A = e;
        extension.fishEyeCorrectMode = e[1];
        extension.fishEyeCircleX = Le16(e + 2);
        extension.fishEyeCircleY = Le16(e + 4);
        extension.fishEyeRadius = Le16(e + 6);
        break;
    case 0x9B:
        head.pHead9B = e;
        extension.ratioWidth = e[1];
        extension.ratioHeigth = e[2];
        extension.ratioEncodeWidth = e[3];
        extension.ratioEncodeHeight = e[4];
        break;
    case 0x9C:
        std::memcpy(head.head9C, e, 8);
        extension.digtalSignatureSamplenlen = Le24(e + 1);
        extension.digtalSignatureEncdeclen = Le16(e + 4);
        extension.digtalSignatureDigestType = e[6] == 0 ? QN_DIGEST_ALGORITHM_SHA1 : 0;
        extension.digtalSignatureEncryptType = e[7] == 0 ? QN_DIGTAL_SIGNATURE_ENCRYPT_RSA : 0;
        break;
    default:
        break;
    }
}

// What the head and tail of the frameLen bytes (at least 32) at fp say: 0 when the tail
// carries tailWord and the frame length and the head sum holds, else the error flag of
// the first check that fails.
inline int FrameEnvelopeError(const uint8_t* fp, int64_t frameLen, uint32_t tailWord)
{
    const uint8_t* tail = fp + frameLen - kTailLen;
    if (Le32(tail) != tailWord)
        return QN_ERROR_FLAGS_LENGTH;
    if (!HeadSumOk(fp))
        return QN_ERROR_FLAGS_HEAD_VERIFY;
    if (static_cast<int64_t>(Le32(tail + 4)) != frameLen)
        return QN_ERROR_FLAGS_FRAME_HALF_BAKED;
    return 0;
}

// The sub-kind the type word of a watermark payload names ("JPEG", "TEXT", "BMP "); any
// other word leaves the frame's as it is.
inline void SetWatermarkKind(const uint8_t* payload, FrameInfo& frame)
{
    if (std::memcmp(payload, "JPEG", 4) == 0)
        frame.frameSubType = QN_FRAME_SUB_TYPE_WATERMARK_JPEG;
    else if (std::memcmp(payload, "TEXT", 4) == 0)
        frame.frameSubType = QN_FRAME_SUB_TYPE_WATERMARK_TEXT;
    else if (std::memcmp(payload, "BMP ", 4) == 0)
        frame.frameSubType = QN_FRAME_SUB_TYPE_WATERMARK_BMP;
}

// Entry 0x88 (check value u32 at byte 1, algorithm at byte 7) over the payload: 0 word
// sum, 1 word XOR, 2 CRC-32; any other algorithm computes 0.
inline bool PayloadCheckOk(const uint8_t entry88[8], const uint8_t* payload, size_t n)
{
    const uint32_t stored = Le32(entry88 + 1);
    switch (entry88[7]) {
    case 0: return CQNVerify::GetSum32(payload, n) == stored;
    case 1: return CQNVerify::GetXor32(payload, n) == stored;
    case 2: return CQNVerify::GetCRC32(payload, n) == stored;
    default: return stored == 0;
    }
}

} } }  // namespace Kavro::Quarn::KavFrameFormat

#endif
