// SVAC (GB/T 25724) and SVAC 2.0 parser: version, picture size and rate from the
// sequence header, picture type from the unit types, OSD extensions of SVAC 2.0.
#ifndef KAVRO_QUARN_ESPARSE_SVACESPARSER_H
#define KAVRO_QUARN_ESPARSE_SVACESPARSER_H

#include "AudioParser/BitContext.h"
#include "ESParse/ESParser.h"
#include "Memory/DynamicBuffer.h"

namespace Kavro { namespace Quarn {

struct svacSPS {
    uint32_t width;
    uint32_t height;
    uint32_t framerate;
    uint32_t interlace;
};

struct svacSlice {
    uint32_t frame_type;
    uint32_t first_mb_in_slice;
    uint32_t slice_type;
    uint32_t frame_num;
    uint32_t picture_structure;
};

// A byte cursor over an extension unit.
struct CBufferRead {
    const uint8_t* m_pData;
    uint32_t m_nLen;
    uint32_t m_nPos;

    uint32_t Remain() const { return m_nPos < m_nLen ? m_nLen - m_nPos : 0; }
    uint8_t ReadByte() { return Remain() > 0 ? m_pData[m_nPos++] : 0; }
    void Skip(uint32_t n) { m_nPos = Remain() >= n ? m_nPos + n : m_nLen; }
};

class CSvacESParser : public CESParser {
public:
    static const int kMaxOsdEntries = 7;
    // OSD entries of this many recent frames stay valid.
    static const int kOsdFrameSlots = 256;

    CSvacESParser();
    ~CSvacESParser() override;
    CSvacESParser(const CSvacESParser&) = delete;
    CSvacESParser& operator=(const CSvacESParser&) = delete;

    int Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) override;
    int GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    int GetEncodeType() override;
    bool IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    bool IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) override;

    virtual int ParseSPS(uint8_t* pNal, uint32_t nalSize, svacSPS& param);
    virtual int ParseSlice(uint8_t* pNal, uint32_t nalSize, svacSlice& slice);

    bool GetPicSize(uint8_t* pEsBuffer, int nEsBufferLen, svacSPS& svacInfo);
    static int EBSPToRBSP(uint8_t* pESBuffer, uint32_t nESBufferLen, uint8_t* pSODB, uint32_t nSODBSize);
    static int RBSPToEBSP(uint8_t* pSODB, uint32_t nSODBSize, uint8_t* pESBuffer, int& nESBufferLen);
    int SearchOSDNalHeader(FrameInfo* info, uint8_t* pNalData, uint32_t nLen);
    int ParserOSD(FrameInfo* info, CBufferRead* bs, uint8_t* pNalData);
    bool ParseEncryptData(uint8_t* pBuffer, uint32_t nLen);
    bool ParseGmEncryptNal(uint8_t* pBuffer, uint32_t nLen);
    bool CheckNalTypeID(int scanID);

protected:
    // A fresh block of OSD entries for the frame being parsed; null when none can be had.
    QN_SVAC2_OSD_INFO* NextOsdBlock();

    uint32_t m_progressive_seq_flag;
    uint32_t m_preWidth;
    uint32_t m_preHeight;
    uint32_t m_preFrameRate;
    bool m_bSpatial_svc_flag;
    // Room for encrypted and decrypted units; national-cipher units are not decrypted.
    CDynamicBuffer m_dynamicEnNalBuffer;
    CDynamicBuffer m_dynamicDeNalBuffer;
    QN_SVAC2_OSD_INFO* m_pSvacOsdInfo;  // entries of the current frame
    int m_nSvacOsdIndex;
    int m_nEncodeType;
    QN_SVAC2_OSD_INFO* m_pOsdSlots[kOsdFrameSlots];
    int m_nNextOsdSlot;
};

// The sequence-header functions read with the bit reader of the audio head parser
// (GetBitContext), attached by a size in bits.
void init_get_bits(GetBitContext* gb, const uint8_t* buffer, int bit_size);
// v bits (v at most 8), most significant first; -1 when fewer than v bits remain.
int get_uv(GetBitContext* gb, int v);
// Exp-Golomb code; -1 when it would end past the last bit.
int get_ue_golomb(GetBitContext* gb);

int SvacAnalyseSVAC(unsigned char* pdata, int iBufLen, int* nWidth, int* nHeight, int* framerate);
int SvacAnalyseSVAC2(unsigned char* pdata, int iBufLen, int* nWidth, int* nHeight, int* framerate);
int Svac_Get_Encode(unsigned char* pBuf, int nSize);
int Svac_GetFrameType(unsigned char* data, int len, int* sps_pos);

} }  // namespace Kavro::Quarn

#endif
