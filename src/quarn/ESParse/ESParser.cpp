/*
 * Classifies video elementary streams by the byte after a start code, strips emulation prevention
 * bytes and keeps header bytes in an owned buffer. The scanning functions step through the
 * positions NextCode reports, while the ID variants look at one fixed offset. None of the
 * classifiers keeps state between calls.
 */
#include "ESParse/ESParser.h"

#include <cstring>
#include <new>

namespace Kavro { namespace Quarn {

bool CESParser::IsLegalNal(uint8_t*, uint32_t) { return true; }

bool CESParser::IsSVC() { return false; }

int CESParser::GetESType(const uint8_t* pBuf, uint32_t nSize) {
    if (pBuf == nullptr || nSize <= 3) return QN_ES_UNKOWN;
    for (uint32_t i = NextCode(pBuf, nSize, 0); i + 4 <= nSize; i = NextCode(pBuf, nSize, i + 1)) {
        const uint8_t c = pBuf[i + 3];
        if (c == 0xB0 || c == 0xB6) return QN_ES_MPEG4;
        if (c == 0xB3 || c == 0xB5 || c == 0xB8) return QN_ES_MPEG2;
        const uint8_t h264Type = c & 0x1F;
        // Has to come before the H.265 test: the common H.264 slice byte 0x41 would otherwise read
        // as H.265 type 32. Real H.265 parameter sets such as 0x40, 0x42 and 0x44 have low bits 0,
        // 2 and 4, so they pass this line.
        if (h264Type == 1 || h264Type == 7) return QN_ES_H264;
        const uint8_t h265Type = (c >> 1) & 0x3F;
        if ((c & 0x80) == 0 && h265Type >= 32 && h265Type <= 34) return QN_ES_H265;
    }
    return QN_ES_UNKOWN;
}

static bool ScanForH264Type(const uint8_t* pBuf, uint32_t nSize, uint8_t type) {
    if (pBuf == nullptr || nSize <= 3) return false;
    // Asks for one byte beyond the type byte, so a code at the very end of the buffer does not
    // count.
    for (uint32_t i = NextCode(pBuf, nSize, 0); i + 5 <= nSize; i = NextCode(pBuf, nSize, i + 1)) {
        if ((pBuf[i + 3] & 0x1F) == type) return true;
    }
    return false;
}

bool CESParser::IsH264IFrame(const uint8_t* pBuf, uint32_t nSize) { return ScanForH264Type(pBuf, nSize, 7); }

bool CESParser::IsH264PFrame(const uint8_t* pBuf, uint32_t nSize) { return ScanForH264Type(pBuf, nSize, 1); }

static bool IsH264TypeAtOne(const uint8_t* pBuf, uint32_t nSize, uint8_t type) {
    if (pBuf == nullptr || nSize < 5) return false;
    // Expects the code at offset 1, as in a four-byte start code; a three-byte code at offset 0
    // does not match.
    return pBuf[1] == 0 && pBuf[2] == 0 && pBuf[3] == 1 && (pBuf[4] & 0x1F) == type;
}

bool CESParser::IsH264IFrameID(const uint8_t* pBuf, uint32_t nSize) { return IsH264TypeAtOne(pBuf, nSize, 7); }

bool CESParser::IsH264PFrameID(const uint8_t* pBuf, uint32_t nSize) { return IsH264TypeAtOne(pBuf, nSize, 1); }

static bool BeginsWithCode(const uint8_t* pBuf, uint32_t nSize, uint8_t code) {
    if (pBuf == nullptr || nSize < 4) return false;
    return pBuf[0] == 0 && pBuf[1] == 0 && pBuf[2] == 1 && pBuf[3] == code;
}

bool CESParser::IsMPEG4IFrameID(const uint8_t* pBuf, uint32_t nSize) { return BeginsWithCode(pBuf, nSize, 0xB0); }

bool CESParser::IsMPEG4PFrameID(const uint8_t* pBuf, uint32_t nSize) { return BeginsWithCode(pBuf, nSize, 0xB6); }

uint32_t RemoveEmulationBytes(const uint8_t* pIn, uint32_t nInLen, uint8_t* pOut, uint32_t nOutSize) {
    if (pIn == nullptr || pOut == nullptr) return 0;
    uint32_t in = 0;
    uint32_t out = 0;
    while (in + 3 <= nInLen && out + 3 <= nOutSize) {
        // The sequence 00 00 03 01 becomes 00 00 01. Output never outgrows input, so nOutSize
        // equal to nInLen is enough; a smaller buffer cuts the result short without an error.
        if (pIn[in] == 0 && pIn[in + 1] == 0 && pIn[in + 2] == 3) {
            pOut[out++] = 0;
            pOut[out++] = 0;
            in += 3;
        } else {
            pOut[out++] = pIn[in++];
        }
    }
    while (in < nInLen && out < nOutSize) pOut[out++] = pIn[in++];
    return out;
}

CESHead::CESHead() : m_pData(nullptr), m_nDataLen(0) {}

CESHead::CESHead(const CESHead& other) : m_pData(nullptr), m_nDataLen(0) {
    if (other.m_pData != nullptr && other.m_nDataLen > 0) {
        // Copies the bytes so that each object frees its own buffer. If the allocation fails, the
        // copy is simply empty.
        m_pData = new (std::nothrow) uint8_t[other.m_nDataLen];
        if (m_pData != nullptr) {
            std::memcpy(m_pData, other.m_pData, other.m_nDataLen);
            m_nDataLen = other.m_nDataLen;
        }
    }
}

CESHead& CESHead::operator=(const CESHead& other) {
    // Without this test, self-assignment would free the bytes it is about to copy.
    if (this == &other) return *this;
    delete[] m_pData;
    m_pData = nullptr;
    m_nDataLen = 0;
    if (other.m_pData != nullptr && other.m_nDataLen > 0) {
        m_pData = new (std::nothrow) uint8_t[other.m_nDataLen];
        if (m_pData != nullptr) {
            std::memcpy(m_pData, other.m_pData, other.m_nDataLen);
            m_nDataLen = other.m_nDataLen;
        }
    }
    return *this;
}

CESHead::~CESHead() { delete[] m_pData; }

int CESHead::Init(uint32_t nLen) {
    // Allocates before freeing, so a failure keeps the old data. Length 0 still gets one byte,
    // which keeps m_pData non-null as the sign of an initialised object.
    uint8_t* p = new (std::nothrow) uint8_t[nLen == 0 ? 1 : nLen];
    if (p == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    delete[] m_pData;
    m_pData = p;
    m_nDataLen = nLen;
    return QN_SUCCESS;
}

int CESHead::SetData(const uint8_t* pData, uint32_t nDataLen) {
    if (m_pData == nullptr) {
        int ret = Init(nDataLen);
        if (ret != QN_SUCCESS) return ret;
    }
    // m_nDataLen is both the length and the limit: after storing 10 bytes, storing 20 needs
    // another Init.
    if (nDataLen > m_nDataLen) return QN_ERROR_PARAMETER;
    if (nDataLen > 0) {
        if (pData == nullptr) return QN_ERROR_PARAMETER;
        std::memcpy(m_pData, pData, nDataLen);
    }
    m_nDataLen = nDataLen;
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
