/*
 * Reads SVAC and SVAC 2.0 units for the stream version, picture size, rate, picture type and
 * on-screen text. Parse unescapes the start of the buffer into a local copy, classifies its units,
 * picks the header reader by version and fills gaps from the size and rate remembered in members.
 * Text entries are gathered from the raw buffer into a ring of blocks that the object owns and the
 * frames point into. ParseSPS and ParseSlice form a separate path: ParseSPS stores the progressive
 * flag that ParseSlice reads, so it has to run first.
 */
#include "ESParse/SvacESParser.h"

#include <cstring>
#include <new>

#include "Tools/BitsStream.h"

namespace Kavro { namespace Quarn {

namespace {

// Parse and IsFullFrame classify only this many leading bytes; a sequence header or picture unit
// further in goes unnoticed there.
const uint32_t kClassifySize = 1024;
const uint32_t kWorkSize = 256;

// The type is held in bits 2 to 5 of the header byte: 0x1C gives 7, the sequence header.
uint8_t UnitType(uint8_t header) { return (header >> 2) & 0x0F; }

// Size fields shared by the SVAC header readers; corrections of the coded size.
void CorrectSize(int& w, int& h) {
    // 1080 is not a multiple of 16, so such pictures are coded with 1088 lines. Sizes other than
    // these two pairs pass unchanged.
    if (w == 1920 && h == 1088) h = 1080;
    if (w == 1280 && h == 736) h = 720;
}

// Reads an SVAC sequence header payload up to the size and, with timing, the rate.
// Answers 0 when the size was read; rate is -1 when no timing was read.
int ReadSvacHeader(const uint8_t* payload, int len, int& w, int& h, bool& doubling, int& rate) {
    rate = -1;
    if (payload == nullptr || len <= 0) return -1;
    GetBitContext gb;
    init_get_bits(&gb, payload, len * 8);
    // These four fields are read only to reach the size; if one is cut short there is no size to
    // give.
    if (get_uv(&gb, 8) < 0 || get_uv(&gb, 8) < 0 || get_ue_golomb(&gb) < 0 || get_uv(&gb, 2) < 0) return -1;
    const int wm1 = get_ue_golomb(&gb);
    if (wm1 < 0) return -1;
    const int hm1 = get_ue_golomb(&gb);
    if (hm1 < 0 || wm1 > 0x7FFFFFF || hm1 > 0x7FFFFFF) return -1;
    // The header stores the count of 16-pixel blocks minus one: 119 and 67 give 1920x1088, which
    // is then corrected to 1920x1080.
    w = (wm1 + 1) * 16;
    h = (hm1 + 1) * 16;
    CorrectSize(w, h);
    doubling = false;
    // The size is known from here on, so running out of bits now answers 0 and leaves the rate at
    // -1.
    if (get_uv(&gb, 1) < 0 || get_uv(&gb, 1) < 0) return 0;
    const int spatial = get_uv(&gb, 1);
    if (spatial < 0) return 0;
    doubling = spatial == 1;
    const int t1 = get_uv(&gb, 1);
    const int t2 = get_uv(&gb, 1);
    // Comparing with 1 also covers the -1 of a failed read.
    if (t1 != 1 || t2 != 1) return 0;
    uint32_t units = 0, scale = 0;
    for (int i = 0; i < 4; ++i) {
        // get_uv delivers at most 8 bits, so each 32-bit value is put together from four bytes,
        // highest first.
        const int b = get_uv(&gb, 8);
        if (b < 0) return 0;
        units = (units << 8) | static_cast<uint32_t>(b);
    }
    for (int i = 0; i < 4; ++i) {
        const int b = get_uv(&gb, 8);
        if (b < 0) return 0;
        scale = (scale << 8) | static_cast<uint32_t>(b);
    }
    // Units 1 and scale 25 give 25. Zero units give 0, which SvacAnalyseSVAC passes on, whereas it
    // drops -1.
    rate = units != 0 ? static_cast<int>(scale / units) : 0;
    return 0;
}

// Copies at most 256 bytes of a unit; drops the start code (and, unless keepHeader, the
// header byte) and the emulation-prevention bytes.
uint32_t PrepareUnit(const uint8_t* pNal, uint32_t nalSize, uint8_t* work, bool keepHeader) {
    std::memset(work, 0, kWorkSize);
    if (pNal == nullptr || nalSize == 0) return 0;
    const uint32_t n = nalSize < kWorkSize ? nalSize : kWorkSize;
    uint32_t body = 0;
    const uint32_t code = NextCode(pNal, n, 0);
    // With a start code at 0 the body begins at 3, or at 4 when the header byte is dropped too. If
    // no start code is found, the input is taken to begin at the header byte.
    if (code < n) body = code + 3;
    if (!keepHeader) ++body;
    if (body >= n) return 0;
    return RemoveEmulationBytes(pNal + body, n - body, work, kWorkSize);
}

}  // namespace

void init_get_bits(GetBitContext* gb, const uint8_t* buffer, int bit_size) {
    // A null buffer or negative size becomes an empty reader, on which reading one bit or more
    // returns -1.
    if (bit_size < 0 || buffer == nullptr) bit_size = 0;
    gb->buffer = buffer;
    gb->buffer_end = buffer + (bit_size + 7) / 8;
    gb->index = 0;
    gb->size_in_bits = bit_size;
    gb->size_in_bits_plus8 = bit_size + 8;
}

// Does no bounds check; callers must first compare index with size_in_bits.
static int ReadBit(GetBitContext* gb) {
    const int bit = (gb->buffer[gb->index >> 3] >> (7 - (gb->index & 7))) & 1;
    ++gb->index;
    return bit;
}

int get_uv(GetBitContext* gb, int v) {
    // A refused read leaves the position where it was.
    if (v < 0 || v > 8 || gb->index + v > gb->size_in_bits) return -1;
    int value = 0;
    for (int i = 0; i < v; ++i) value = (value << 1) | ReadBit(gb);
    return value;
}

// Counts leading zeros up to 8 bits at a time, then reads as many bits after the 1. For 00101
// there are 2 zeros and the suffix 01, so the value is 3 + 1 = 4. After a failure the position may
// already have moved.
int get_ue_golomb(GetBitContext* gb) {
    // Number of leading zero bits of each byte value.
    static const uint8_t kLeadingZeros[256] = {
        8, 7, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
        2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    int zeros = 0;
    for (;;) {
        const int remain = gb->size_in_bits - gb->index;
        if (remain <= 0) return -1;
        const int take = remain < 8 ? remain : 8;
        // The next take bits, left-aligned in a byte.
        int look = 0;
        for (int i = 0; i < take; ++i) {
            const int idx = gb->index + i;
            look = (look << 1) | ((gb->buffer[idx >> 3] >> (7 - (idx & 7))) & 1);
        }
        look <<= (8 - take);
        const int lz = look < 128 ? kLeadingZeros[look] : 0;
        // Padding only adds zeros below the real bits, so a count of take or more means that all
        // the bits looked at are zero and the run may go on.
        if (lz >= take) {
            zeros += take;
            gb->index += take;
            if (zeros > 31) return -1;
            continue;
        }
        zeros += lz;
        gb->index += lz + 1;  // the zeros and the 1 bit
        break;
    }
    if (zeros > 31 || gb->index + zeros > gb->size_in_bits) return -1;
    uint32_t value = 0;
    for (int i = 0; i < zeros; ++i) value = (value << 1) | static_cast<uint32_t>(ReadBit(gb));
    const uint64_t code = (uint64_t(1) << zeros) - 1 + value;
    // A value too large for int becomes -1 as well, so a negative result always means failure.
    return code > 0x7FFFFFFF ? -1 : static_cast<int>(code);
}

// pdata must point at the header byte, not at the start code. The result is 0 even when nothing
// was read, and the outputs then keep the values the caller put in.
int SvacAnalyseSVAC(unsigned char* pdata, int iBufLen, int* nWidth, int* nHeight, int* framerate) {
    if (pdata == nullptr || iBufLen <= 0) return 0;
    // Bit 0 of the header byte tells that a second header byte follows.
    const int headerLen = (pdata[0] & 1) ? 2 : 1;
    if (iBufLen <= headerLen) return 0;
    int w = 0, h = 0, rate = -1;
    bool doubling = false;
    if (ReadSvacHeader(pdata + headerLen, iBufLen - headerLen, w, h, doubling, rate) != 0) return 0;
    // The flag alone decides here, so 1920x1080 becomes 3840x2160; GetPicSize also asks for an
    // enhancement unit.
    if (doubling) {
        w *= 2;
        h *= 2;
    }
    if (nWidth) *nWidth = w;
    if (nHeight) *nHeight = h;
    if (rate >= 0 && framerate) *framerate = rate;
    return 0;
}

int SvacAnalyseSVAC2(unsigned char* pdata, int iBufLen, int* nWidth, int* nHeight, int* framerate) {
    if (pdata == nullptr || iBufLen <= 0) return 0;
    CBitsStream bs;
    bs.Init(pdata, static_cast<uint32_t>(iBufLen));
    // The skip includes the header byte. Up to the end of the rate index the fields take 67 bits,
    // so nine bytes are needed.
    bs.Skip(8 + 8 + 8 + 1);
    const uint32_t w = bs.GetBits(16) + 1;
    const uint32_t h = bs.GetBits(16) + 1;
    bs.Skip(2 + 2 + 3);
    // Indexes 4 to 7 give 0, which Parse replaces with the last known rate or 25.
    static const int kRates[8] = {25, 30, 50, 60, 0, 0, 0, 0};
    const int rate = kRates[bs.GetBits(3)];
    // Checked before any output is written, so a short header leaves the caller's values alone.
    if (bs.IsExhausted()) return 0;
    if (nWidth) *nWidth = static_cast<int>(w);
    if (nHeight) *nHeight = static_cast<int>(h);
    if (framerate) *framerate = rate;
    return 0;
}

// A single unit header with its top bit set marks the stream as SVAC 2.0; without one, or without
// data, the answer is SVAC.
int Svac_Get_Encode(unsigned char* pBuf, int nSize) {
    if (pBuf == nullptr) return QN_ENCODE_VIDEO_SVAC;
    for (int i = NextCode(pBuf, nSize, 0); i + 5 <= nSize; i = NextCode(pBuf, nSize, i + 1)) {
        if (pBuf[i + 3] & 0x80) return QN_ENCODE_VIDEO_SVAC2;
    }
    return QN_ENCODE_VIDEO_SVAC;
}

// Answers 2 for unit types 1 and 3, 1 for types 2 and 4, and 0 when there is no picture unit. The
// search ends at the first picture, so sps_pos gets the header byte of the last type 7 unit before
// it and stays untouched if there is none.
int Svac_GetFrameType(unsigned char* data, int len, int* sps_pos) {
    if (data == nullptr) return 0;
    for (int i = NextCode(data, len, 0); i + 5 <= len; i = NextCode(data, len, i + 1)) {
        const uint8_t type = UnitType(data[i + 3]);
        if (type == 1 || type == 3) return 2;
        if (type == 2 || type == 4) return 1;
        if (type == 7 && sps_pos != nullptr) *sps_pos = i + 3;
    }
    return 0;
}

CSvacESParser::CSvacESParser()
    : m_progressive_seq_flag(0),
      m_preWidth(0),
      m_preHeight(0),
      m_preFrameRate(0),
      m_bSpatial_svc_flag(false),
      m_pSvacOsdInfo(nullptr),
      m_nSvacOsdIndex(0),
      m_nEncodeType(0),
      m_nNextOsdSlot(0) {
    for (auto& slot : m_pOsdSlots) slot = nullptr;
}

CSvacESParser::~CSvacESParser() {
    // The slots own the blocks and m_pSvacOsdInfo merely points into one. Text pointers handed out
    // in FrameInfo end with the parser.
    for (auto& slot : m_pOsdSlots) delete[] slot;
}

// SVAC is the answer until Parse has stored a version.
int CSvacESParser::GetEncodeType() { return m_nEncodeType != 0 ? m_nEncodeType : QN_ENCODE_VIDEO_SVAC; }

int CSvacESParser::EBSPToRBSP(uint8_t* pESBuffer, uint32_t nESBufferLen, uint8_t* pSODB, uint32_t nSODBSize) {
    return static_cast<int>(RemoveEmulationBytes(pESBuffer, nESBufferLen, pSODB, nSODBSize));
}

// nESBufferLen is the capacity on entry and the written length on success; on -1 it is unchanged,
// though part of the output may have been written.
int CSvacESParser::RBSPToEBSP(uint8_t* pSODB, uint32_t nSODBSize, uint8_t* pESBuffer, int& nESBufferLen) {
    if (pSODB == nullptr || pESBuffer == nullptr || nESBufferLen < 0) return -1;
    const uint64_t cap = static_cast<uint64_t>(nESBufferLen);
    uint64_t out = 0;
    int zeros = 0;
    for (uint32_t i = 0; i < nSODBSize; ++i) {
        const uint8_t b = pSODB[i];
        // After two zeros a byte below 4 gets a 3 in front: 00 00 01 becomes 00 00 03 01. The zero
        // count restarts there, so a long run of zeros is broken after every second one.
        if (zeros >= 2 && b < 4) {
            if (out >= cap) return -1;
            pESBuffer[out++] = 3;
            zeros = 0;
        }
        if (out >= cap) return -1;
        pESBuffer[out++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    nESBufferLen = static_cast<int>(out);
    return nESBufferLen;
}

QN_SVAC2_OSD_INFO* CSvacESParser::NextOsdBlock() {
    QN_SVAC2_OSD_INFO*& slot = m_pOsdSlots[m_nNextOsdSlot];
    // Blocks are allocated when their slot is first reached and reused later. The slot number
    // moves on only after success, so a failed allocation is tried again on the same slot.
    if (slot == nullptr) slot = new (std::nothrow) QN_SVAC2_OSD_INFO[kMaxOsdEntries];
    if (slot == nullptr) return nullptr;
    m_nNextOsdSlot = (m_nNextOsdSlot + 1) % kOsdFrameSlots;
    std::memset(slot, 0, sizeof(QN_SVAC2_OSD_INFO) * kMaxOsdEntries);
    return slot;
}

int CSvacESParser::ParserOSD(FrameInfo* info, CBufferRead* bs, uint8_t*) {
    if (info == nullptr || bs == nullptr) return -1;
    // A zero count marks a new frame and makes the code below fetch a new block. The caller must
    // therefore clear nSvacOsdNum between frames.
    if (info->nSvacOsdNum == 0) {
        m_nSvacOsdIndex = 0;
        m_pSvacOsdInfo = nullptr;
    }
    if (m_nSvacOsdIndex < 0 || m_nSvacOsdIndex >= kMaxOsdEntries) return -1;
    // Only extensions with id 18 are text; others are refused before a block is taken.
    if (bs->Remain() == 0 || bs->m_pData[bs->m_nPos] != 18) return -1;
    if (m_pSvacOsdInfo == nullptr) {
        // Each frame gets its own entries, so a frame delivered earlier keeps its text.
        m_pSvacOsdInfo = NextOsdBlock();
        if (m_pSvacOsdInfo == nullptr) return -1;
    }
    QN_SVAC2_OSD_INFO& e = m_pSvacOsdInfo[m_nSvacOsdIndex];
    e.chExternsion_id = bs->ReadByte();
    uint8_t* fields[11] = {&e.chExtension_length, &e.chSub_type,   &e.chCode_type,  &e.chAlign_type,
                           &e.chChar_size,        &e.chChar_type,  &e.chTop_low8,   &e.chTop_high8,
                           &e.chLeft_low8,        &e.chLeft_high8, &e.chLen};
    // The fields are filled in the order they have in the stream. On short input the rest keep the
    // zeros from NextOsdBlock.
    for (uint8_t* f : fields) {
        if (bs->Remain() == 0) break;
        *f = bs->ReadByte();
    }
    bs->Skip(3);
    // The length must fit both the entry and the remaining input. Otherwise the text stays zero,
    // but the entry is still counted.
    if (e.chLen >= 1 && e.chLen <= sizeof(e.chOsd_data) && bs->Remain() >= e.chLen) {
        std::memcpy(e.chOsd_data, bs->m_pData + bs->m_nPos, e.chLen);
        bs->Skip(e.chLen);
    }
    info->pSvacOsdInfo = m_pSvacOsdInfo;
    ++m_nSvacOsdIndex;
    info->nSvacOsdNum = m_nSvacOsdIndex;
    return 0;
}

// Works on the raw buffer over its full length, so text units beyond the classified part are found
// too. The result of ParserOSD is ignored, which lets a type 5 unit of another kind pass without
// ending the search.
int CSvacESParser::SearchOSDNalHeader(FrameInfo* info, uint8_t* pNalData, uint32_t nLen) {
    if (info == nullptr || pNalData == nullptr) return -1;
    for (uint32_t i = NextCode(pNalData, nLen, 0); i + 5 <= nLen; i = NextCode(pNalData, nLen, i + 1)) {
        if (UnitType(pNalData[i + 3]) != 5) continue;
        if (info->nSvacOsdNum >= kMaxOsdEntries) break;
        CBufferRead br{pNalData + i + 4, nLen - i - 4, 0};
        ParserOSD(info, &br, pNalData + i + 4);
    }
    return 0;
}

int CSvacESParser::Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) {
    if (pESBuffer == nullptr || nESBufferLen == 0) return 0;
    uint8_t copy[kClassifySize];
    std::memset(copy, 0, sizeof(copy));
    const uint32_t take = nESBufferLen < kClassifySize ? nESBufferLen : kClassifySize;
    const int copyLen = EBSPToRBSP(pESBuffer, take, copy, kClassifySize);
    int spsPos = -1;
    const int frameType = Svac_GetFrameType(copy, copyLen, &spsPos);
    m_nEncodeType = Svac_Get_Encode(copy, copyLen);
    if (m_nEncodeType == QN_ENCODE_VIDEO_SVAC2) SearchOSDNalHeader(&frameInfo, pESBuffer, nESBufferLen);
    if (spsPos >= 0) {
        frameInfo.frameEncodeType = m_nEncodeType;
        // The present values go in first because the readers leave them alone when the header is
        // too short.
        int w = frameInfo.width, h = frameInfo.height, r = frameInfo.frameRate;
        if (m_nEncodeType == QN_ENCODE_VIDEO_SVAC2) {
            SvacAnalyseSVAC2(copy + spsPos, copyLen - spsPos, &w, &h, &r);
        } else {
            SvacAnalyseSVAC(copy + spsPos, copyLen - spsPos, &w, &h, &r);
        }
        frameInfo.width = w;
        frameInfo.height = h;
        frameInfo.frameRate = r;
    }
    // Turns the 1 and 2 of Svac_GetFrameType into subtypes 0 and 1; with no picture unit the
    // subtype is -1.
    frameInfo.frameSubType = frameType == 1 ? 0 : (frameType == 2 ? 1 : -1);
    // A rate already in frameInfo counts as known and is remembered. Otherwise the last one is
    // used, or 25 before any was seen.
    if (frameInfo.frameRate != 0) {
        m_preFrameRate = static_cast<uint32_t>(frameInfo.frameRate);
    } else {
        frameInfo.frameRate = m_preFrameRate != 0 ? static_cast<int32_t>(m_preFrameRate) : 25;
    }
    // Width and height are remembered and restored only as a pair, so sizes of two frames are
    // never mixed. With nothing remembered they stay as they are.
    if (frameInfo.width != 0 && frameInfo.height != 0) {
        m_preWidth = static_cast<uint32_t>(frameInfo.width);
        m_preHeight = static_cast<uint32_t>(frameInfo.height);
    } else if (m_preWidth != 0 && m_preHeight != 0) {
        frameInfo.width = static_cast<int32_t>(m_preWidth);
        frameInfo.height = static_cast<int32_t>(m_preHeight);
    }
    return 0;
}

// Types 2 and 4 give 0 and types 1 and 3 give 1. Unlike Parse, it also answers 1 when no picture
// unit is found.
int CSvacESParser::GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) {
    if (pESBuffer == nullptr) return 1;
    for (uint32_t i = NextCode(pESBuffer, nESBufferLen, 0); i + 4 <= nESBufferLen;
         i = NextCode(pESBuffer, nESBufferLen, i + 1)) {
        const uint8_t type = UnitType(pESBuffer[i + 3]);
        if (type == 2 || type == 4) return 0;
        if (type == 1 || type == 3) return 1;
    }
    return 1;
}

bool CSvacESParser::IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) {
    if (pESBuffer == nullptr || nESBufferLen == 0) return false;
    uint8_t copy[kClassifySize];
    std::memset(copy, 0, sizeof(copy));
    const uint32_t take = nESBufferLen < kClassifySize ? nESBufferLen : kClassifySize;
    const uint32_t n = static_cast<uint32_t>(EBSPToRBSP(pESBuffer, take, copy, kClassifySize));
    for (uint32_t i = NextCode(copy, n, 0); i + 4 <= n; i = NextCode(copy, n, i + 1)) {
        const uint8_t type = UnitType(copy[i + 3]);
        if (type >= 1 && type <= 4) return true;
    }
    return false;
}

// Accepts unit types 1 to 9, so a sequence header or extension unit is enough, where IsFullFrame
// wants a picture unit.
bool CSvacESParser::IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) {
    if (pESBuffer == nullptr) return false;
    for (uint32_t i = NextCode(pESBuffer, nESBufferLen, 0); i + 4 <= nESBufferLen;
         i = NextCode(pESBuffer, nESBufferLen, i + 1)) {
        const uint8_t type = UnitType(pESBuffer[i + 3]);
        if (type >= 1 && type <= 9) return true;
    }
    return false;
}

int CSvacESParser::ParseSPS(uint8_t* pNal, uint32_t nalSize, svacSPS& param) {
    std::memset(&param, 0, sizeof(param));
    uint8_t work[kWorkSize];
    const uint32_t len = PrepareUnit(pNal, nalSize, work, false);
    if (len == 0) {
        // An empty unit still reports success, with the default rate and a size of 0x0.
        param.framerate = 25;
        return 0;
    }
    CBitsStream bs;
    bs.Init(work, len);
    bs.Skip(8 + 8);
    bs.GetUeGolomb();
    bs.Skip(2);
    param.width = (static_cast<uint32_t>(bs.GetUeGolomb()) + 1) * 16;
    // No correction is applied here, so a coded 67 gives a height of 1088 and not 1080.
    param.height = (static_cast<uint32_t>(bs.GetUeGolomb()) + 1) * 16;
    // Kept for ParseSlice, which reads the field bits only when this flag is 0.
    m_progressive_seq_flag = bs.GetOneBit();
    bs.Skip(2);
    // Both bits must be set for the two timing values to follow. Missing timing or zero units
    // leaves the rate at 0, which becomes 25 below.
    if (bs.GetBits(2) == 3) {
        const uint32_t units = bs.GetBits(32);
        const uint32_t scale = bs.GetBits(32);
        bs.Skip(1);
        if (units != 0) param.framerate = scale / units;
    }
    if (param.framerate == 0) param.framerate = 25;
    return 0;
}

int CSvacESParser::ParseSlice(uint8_t* pNal, uint32_t nalSize, svacSlice& slice) {
    std::memset(&slice, 0, sizeof(slice));
    uint8_t work[kWorkSize];
    const uint32_t len = PrepareUnit(pNal, nalSize, work, true);
    if (len == 0) return 0;
    CBitsStream bs;
    bs.Init(work, len);
    // The header byte was kept, so it is taken apart here: 2 bits, the 4-bit unit type, 2 bits.
    bs.Skip(2);
    const uint32_t type = bs.GetBits(4);
    bs.Skip(2);
    bs.GetUeGolomb();
    slice.frame_num = bs.GetBits(8);
    // Units of type 2 and 4 carry one more code here; leaving it unread would shift the fields
    // that follow.
    if (type == 2 || type == 4) bs.GetUeGolomb();
    slice.picture_structure = 3;
    // The value stays 3 unless the first bit is set; then the second bit chooses 2 or 1. In a
    // progressive sequence neither bit is read.
    if (m_progressive_seq_flag == 0 && bs.GetOneBit()) slice.picture_structure = bs.GetOneBit() ? 2 : 1;
    slice.first_mb_in_slice = static_cast<uint32_t>(bs.GetUeGolomb());
    slice.slice_type = static_cast<uint32_t>(bs.GetUeGolomb());
    // The six slice types fold into three frame types, so 2 and 5 both give 0. Any other value
    // gives 0xFFFFFFFF.
    switch (slice.slice_type) {
        case 2: case 5: slice.frame_type = 0; break;
        case 1: case 4: slice.frame_type = 2; break;
        case 0: case 3: slice.frame_type = 1; break;
        default: slice.frame_type = static_cast<uint32_t>(-1); break;
    }
    return 0;
}

// Needs a sequence header ahead of the first picture unit and fills in only width and height; the
// other fields of svacInfo are left as they were.
bool CSvacESParser::GetPicSize(uint8_t* pEsBuffer, int nEsBufferLen, svacSPS& svacInfo) {
    if (pEsBuffer == nullptr || nEsBufferLen <= 0) return false;
    int spsHeader = -1;
    bool enhancement = false;
    for (int i = NextCode(pEsBuffer, nEsBufferLen, 0); i + 4 <= nEsBufferLen;
         i = NextCode(pEsBuffer, nEsBufferLen, i + 1)) {
        const uint8_t type = UnitType(pEsBuffer[i + 3]);
        // The first picture unit ends the search and tells by type 3 or 4 whether the enhancement
        // layer is present.
        if (type >= 1 && type <= 4) {
            enhancement = type == 3 || type == 4;
            break;
        }
        if (type == 7) spsHeader = i + 3;
    }
    if (spsHeader < 0) return false;
    const int payload = spsHeader + ((pEsBuffer[spsHeader] & 1) ? 2 : 1);
    if (payload >= nEsBufferLen) return false;
    int w = 0, h = 0, rate = -1;
    bool doubling = false;
    if (ReadSvacHeader(pEsBuffer + payload, nEsBufferLen - payload, w, h, doubling, rate) != 0) return false;
    // The doubled size holds only for the enhancement layer, so a buffer whose first picture is of
    // type 1 or 2 reports the base size.
    if (doubling && enhancement) {
        w *= 2;
        h *= 2;
    }
    svacInfo.width = static_cast<uint32_t>(w);
    svacInfo.height = static_cast<uint32_t>(h);
    return true;
}

// Tests only for a buffer of at least 7 bytes; no byte is read or changed.
bool CSvacESParser::ParseEncryptData(uint8_t* pBuffer, uint32_t nLen) { return pBuffer != nullptr && nLen >= 7; }

bool CSvacESParser::ParseGmEncryptNal(uint8_t*, uint32_t) { return true; }

bool CSvacESParser::CheckNalTypeID(int scanID) { return scanID == 1; }

} }  // namespace Kavro::Quarn
