// Elementary-stream parser interface: one implementation per video codec tells a
// reader where pictures begin, what kind of picture a buffer holds and the picture
// size and frame rate. CESHead is a small owned byte block used by the facades.
#ifndef KAVRO_QUARN_ESPARSE_ESPARSER_H
#define KAVRO_QUARN_ESPARSE_ESPARSER_H

#include <cstddef>
#include <cstdint>

#include "IAnalyzer/FrameInfo.h"
#include "Ostel/StartCode.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

// Per-buffer result of the H.264 and H.265 parsers.
struct ES_PARSER_INFO {
    int frameSubType;
    int frameRate;
    int frameWidth;
    int frameHeight;
    int picStruct;
};

// Copies the picture size and frame rate of a parse result into a frame.
inline void SetPictureInfo(FrameInfo& frameInfo, const ES_PARSER_INFO& info) {
    frameInfo.width = info.frameWidth;
    frameInfo.height = info.frameHeight;
    frameInfo.frameRate = info.frameRate;
}

class CESParser {
public:
    CESParser() = default;
    virtual ~CESParser() = default;

    // Fills the frame's subtype, picture size and frame rate from the buffer.
    virtual int Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) = 0;
    virtual int GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) = 0;
    virtual int GetEncodeType() = 0;
    // True when the buffer holds the start of a picture.
    virtual bool IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) = 0;
    // True when the buffer begins the next frame.
    virtual bool IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) = 0;
    virtual bool IsLegalNal(uint8_t* pNalUintBuffer, uint32_t nNalUintLen);
    virtual bool IsSVC();
    // The most frames that precede a picture in decoding order and follow it in output
    // order, as the last sequence parameter set gives or implies it; -1 when unknown.
    virtual int ReorderDepth() const { return -1; }

    // Classifies a stream of unknown codec by its first telling start code.
    static int GetESType(const uint8_t* pBuf, uint32_t nSize);
    static bool IsH264IFrame(const uint8_t* pBuf, uint32_t nSize);
    static bool IsH264PFrame(const uint8_t* pBuf, uint32_t nSize);
    static bool IsH264IFrameID(const uint8_t* pBuf, uint32_t nSize);
    static bool IsH264PFrameID(const uint8_t* pBuf, uint32_t nSize);
    static bool IsMPEG4IFrameID(const uint8_t* pBuf, uint32_t nSize);
    static bool IsMPEG4PFrameID(const uint8_t* pBuf, uint32_t nSize);
};

// An owned byte block whose length is also its capacity.
class CESHead {
public:
    CESHead();
    CESHead(const CESHead& other);
    CESHead& operator=(const CESHead& other);
    ~CESHead();

    // Drops the old block and allocates nLen bytes; 13 when that fails.
    int Init(uint32_t nLen);
    // Copies nDataLen bytes into the block (allocated on first use); 6 when they do not fit.
    int SetData(const uint8_t* pData, uint32_t nDataLen);

    uint8_t* m_pData;
    uint32_t m_nDataLen;
};

// Copies at most nOutSize bytes of pIn to pOut, dropping the 03 of each 00 00 03.
// Answers the number of bytes written.
uint32_t RemoveEmulationBytes(const uint8_t* pIn, uint32_t nInLen, uint8_t* pOut, uint32_t nOutSize);

} }  // namespace Kavro::Quarn

#endif
