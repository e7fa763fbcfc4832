/*
 * Cuts WAV input into audio frames of a fixed block size. ParseData passes through three stages
 * remembered across calls: it reads the format fields once, searches for the data tag once, then
 * delivers blocks until the size declared after the tag is used up. Each stage returns when input
 * runs short and sets the parse index to the first byte it still needs, so later calls carry on
 * from there.
 */
#include "StreamAnalzyer/WAVStream/WavStream.h"

#include <cstring>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

inline uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline int16_t Le16(const uint8_t* p)
{
    // The result is signed, so a format tag of 0xFFFE reads as -2 and falls to the unknown codec
    // in AudioCodec.
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

int AudioCodec(int16_t formatTag)
{
    switch (formatTag) {
    case 1: return QN_ENCODE_AUDIO_PCM16;
    case 6: return QN_ENCODE_AUDIO_G711A;
    case 7: return QN_ENCODE_AUDIO_G711U;
    case 17: return QN_ENCODE_AUDIO_IMA;
    case 255: return QN_ENCODE_AUDIO_AAC;
    default: return QN_ENCODE_AUDIO_UNKNOWN;
    }
}

const uint32_t kDefaultBlock = 4096;

}  // namespace

CWavStream::CWavStream()
    : m_bHadPrevParsed(false),
      m_bHadSearchDataBlock(false),
      m_bFirtFrame(true),
      m_nDataStartPos(0),
      m_nPCMLenPerFrame(kDefaultBlock),
      m_nDataSize(0xFFFFFFFFu),
      m_nHasProcessBytes(0),
      m_nIDCount(0),
      m_pCallBackUserData(nullptr)
{
    std::memset(&m_wavInfo, 0, sizeof(m_wavInfo));
}

CWavStream::~CWavStream() {}

int CWavStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    const int size = logicData->Size();
    if (!m_bHadPrevParsed) {
        // The format fields are taken at fixed offsets from the start of the input, the last
        // ending at byte 35. Until 36 bytes are there, everything is kept.
        if (size < 36) {
            return logicData->SetCurParseIndex(0);
        }
        // These 20 bytes hold the format size and six fields in a row, so f + 4 is byte 20 of the
        // input.
        const uint8_t* f = logicData->GetData(16, 20);
        if (f == nullptr) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
        m_wavInfo.nSizeOfStuct = static_cast<int32_t>(Le32(f));
        m_wavInfo.wFormatag = Le16(f + 4);
        m_wavInfo.nChannls = Le16(f + 6);
        m_wavInfo.nSamplesPerSec = static_cast<int32_t>(Le32(f + 8));
        m_wavInfo.nAvgBytesperSec = static_cast<int32_t>(Le32(f + 12));
        m_wavInfo.nBlockAlign = Le16(f + 16);
        m_wavInfo.wBitsPerSample = Le16(f + 18);
        // IMA ADPCM goes out block by block; a block size of 0 would never deliver.
        if (m_wavInfo.wFormatag == 17 && m_wavInfo.nBlockAlign > 0) {
            m_nPCMLenPerFrame = static_cast<uint16_t>(m_wavInfo.nBlockAlign);
        }
        m_bHadPrevParsed = true;
    }
    int pos = 0;
    if (!m_bHadSearchDataBlock) {
        int tag = -1;
        for (int i = 0; i + 4 <= size; ++i) {
            if (logicData->GetByte(i) == 'd' && logicData->GetByte(i + 1) == 'a' && logicData->GetByte(i + 2) == 't' &&
                logicData->GetByte(i + 3) == 'a') {
                tag = i;
                break;
            }
        }
        if (tag < 0) {
            // Only the bytes that may start the tag are worth keeping.
            return logicData->SetCurParseIndex(size > 3 ? size - 3 : 0);
        }
        // The tag and its 4-byte size are needed together. With the tag at 36 and 43 bytes held,
        // only 7 are there, so the search is repeated on the next call, from the tag on.
        if (size - tag < 8) {
            logicData->SetCurParseIndex(tag);
            return QN_ERROR_INDEX_OUTOFRANGE;
        }
        m_nDataStartPos = tag + 8;
        // Stored lowest byte first: 00 10 00 00 means 4096 bytes.
        m_nDataSize = static_cast<uint32_t>(logicData->GetByte(tag + 4)) |
                      (static_cast<uint32_t>(logicData->GetByte(tag + 5)) << 8) |
                      (static_cast<uint32_t>(logicData->GetByte(tag + 6)) << 16) |
                      (static_cast<uint32_t>(logicData->GetByte(tag + 7)) << 24);
        m_bHadSearchDataBlock = true;
        // Only the call that finds the tag starts behind it. Later calls start at 0, because the
        // previous one set the parse index to the first undelivered byte.
        pos = m_nDataStartPos;
    }
    for (;;) {
        // A data size of 10000 with blocks of 4096 gives frames of 4096, 4096 and 1808 bytes.
        const uint32_t left = m_nDataSize - m_nHasProcessBytes;
        const uint32_t block = left < m_nPCMLenPerFrame ? left : m_nPCMLenPerFrame;
        // The block length is always positive, so 0 means that nothing is left. Later calls end
        // here too and discard their input.
        if (block == 0) {
            // The data chunk is delivered whole; what follows is not audio.
            return logicData->SetCurParseIndex(size);
        }
        // An incomplete block stays held, so frame sizes do not depend on how the input was cut
        // into pieces.
        if (static_cast<int64_t>(size) - pos < block) {
            break;
        }
        uint8_t* p = logicData->GetData(pos, static_cast<int>(block));
        if (p == nullptr) {
            logicData->SetCurParseIndex(pos);
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
        logicData->SetKeyPos(pos, pos);
        FrameInfo frame;
        std::memset(&frame, 0, sizeof(frame));
        frame.frameType = QN_FRAME_TYPE_AUDIO;
        frame.streamType = QN_STREAM_TYPE_WAV;
        frame.frameSeq = static_cast<int32_t>(++m_nIDCount);
        // Blocks carry no head of their own, so payload and frame share one pointer and one
        // length.
        frame.streamPointer = p;
        frame.framePointer = p;
        frame.streamLen = static_cast<int32_t>(block);
        frame.frameLen = static_cast<int32_t>(block);
        frame.frameEncodeType = AudioCodec(m_wavInfo.wFormatag);
        // Format tag 1 covers both sample widths, and only the bit count tells them apart.
        if (frame.frameEncodeType == QN_ENCODE_AUDIO_PCM16 && m_wavInfo.wBitsPerSample == 8) {
            frame.frameEncodeType = QN_ENCODE_AUDIO_PCM;  // unsigned 8-bit samples
        }
        frame.channels = m_wavInfo.nChannls;
        frame.samplesPerSec = m_wavInfo.nSamplesPerSec;
        const int16_t bits = m_wavInfo.wBitsPerSample;
        // Other widths are reported as 16, for example the 4 bits of IMA ADPCM.
        frame.bitsPerSample = (bits == 8 || bits == 16) ? bits : 16;
        // A block is never larger than what is left, so this count cannot pass m_nDataSize and the
        // unsigned subtraction above cannot wrap.
        m_nHasProcessBytes += block;
        m_bFirtFrame = false;
        frameCallBack->OnFrame(&frame, nullptr, m_pCallBackUserData);
        pos += static_cast<int>(block);
    }
    return logicData->SetCurParseIndex(pos);
}

}}  // namespace Kavro::Quarn
