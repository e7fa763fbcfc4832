#ifndef KAVRO_BORLET_MP4BOX_H
#define KAVRO_BORLET_MP4BOX_H

// The box framework of the MP4 writer: every box of the file's index is an object that is
// given its track once (Init), each sample as it is written (InputData), recomputes its
// size from its children (Update) and serialises itself, header first (Write). Integers
// in boxes are big-endian.

#include <cstdint>

#include "tool/DynamicBuffer.h"

namespace Kavro { namespace Borlet {

enum eBoxMode {
    BoxMode_Mp4 = 0,
    BoxMode_Mov = 1,
    BoxMode_Mp4_64 = 2,
    BoxMode_Mov_64 = 3,
    BoxMode_Mp4_NoSeek = 4,
    BoxMode_Mov_NoSeek = 5,
    BoxMode_Empty = 6
};

enum eTrakType { MP4_VIDEO_TRAK = 1, MP4_AUDIO_TRAK = 2, MP4_EXT_TRAK = 3 };

enum eBoxType {
    NONE = 0, FTYP, MDAT, MOOV, FREE, SKIP, MVHD, TRAK, TKHD, MDIA, MDHD, HDLR, MINF, VMHD, SMHD, DINF,
    STBL, STSD, STTS, STSZ, STSC, STSS, STCO, DREF, URL, URN, AVC1, AVCC, MP4V, MP4A, ESDS, KVAV, JPEG,
    WAVE, FRMA, CO64, HEV1, HVCC, mp2v, alaw, sowt, CTTS, EDTS, ELST
};

// The four-character codes indexed by eBoxType.
extern const char BoxType[44][5];

inline bool IsMovMode(uint32_t mode) {
    return mode == BoxMode_Mov || mode == BoxMode_Mov_64 || mode == BoxMode_Mov_NoSeek;
}
inline bool Is64Mode(uint32_t mode) { return mode == BoxMode_Mp4_64 || mode == BoxMode_Mov_64; }
inline bool IsNoSeekMode(uint32_t mode) { return mode == BoxMode_Mp4_NoSeek || mode == BoxMode_Mov_NoSeek; }

// One sample as the writer hands it to the tree.
struct Mp4_FrameData {
    uint8_t* pointer;
    uint32_t size;
    int32_t framesubtype;
    uint32_t duration;
    uint32_t frame_rate;
    uint32_t nAudioSampleRate;
    uint32_t nFrameTime;      // presentation time
    uint64_t postion;
    uint32_t nDecodeTime = 0;  // with bDecodeTime: the decode time, never after nFrameTime
    bool bDecodeTime = false;
};

struct Mp4_VideoInfo {
    uint8_t* pointer;  // the first key frame in start-code form
    uint32_t size;
    uint32_t width;
    uint32_t heigth;
    uint32_t frame_rate;  // never 0
    uint32_t encode_type;
    uint32_t Sample_Aspect_Ratio_den;
    uint32_t Sample_Aspect_Ratio_num;
};

struct Mp4_AudioInfo {
    uint32_t encode_type;
    uint32_t channels;
    uint32_t bit_per_sample;
    uint32_t sample_rate;
};

// Big-endian appenders; each answers the bytes appended (0 when the buffer cannot grow).
int32_t PutU8(CDynamicBuffer* b, uint32_t v);
int32_t PutU16(CDynamicBuffer* b, uint32_t v);
int32_t PutU32(CDynamicBuffer* b, uint32_t v);
int32_t PutU64(CDynamicBuffer* b, uint64_t v);
int32_t PutBytes(CDynamicBuffer* b, const void* p, uint32_t n);
int32_t PutZeros(CDynamicBuffer* b, uint32_t n);
int32_t PutCode(CDynamicBuffer* b, const char* code);  // 4 characters

// A box header.
class Catom {
public:
    explicit Catom(eBoxType type) : m_type(type) {}
    uint32_t Size() const { return m_size; }
    void Update(uint32_t n) {
        if (n != 0) m_size = n + 8;
    }
    int32_t Write(CDynamicBuffer* buf) const;
    eBoxType Type() const { return m_type; }

    uint32_t m_size = 8;
    eBoxType m_type;
};

class CBox {
public:
    CBox(eBoxType type, uint32_t mode) : m_atom(type), m_nMode(mode) {}
    virtual ~CBox() = default;
    CBox(const CBox&) = delete;
    CBox& operator=(const CBox&) = delete;

    virtual int32_t Init(uint32_t nType, void* pData);
    virtual int32_t InputData(uint32_t nType, void* pData);
    virtual void Update();
    virtual int32_t Write(CDynamicBuffer* buf);
    virtual uint32_t Size() { return m_atom.Size(); }
    virtual int32_t WriteAtom(CDynamicBuffer* buf) { return m_atom.Write(buf); }
    virtual int32_t WriteData(CDynamicBuffer* buf);

    bool IsInited() const { return m_bInited; }

protected:
    uint32_t m_nDataLen = 0;
    bool m_bInited = false;
    Catom m_atom;
    uint32_t m_nMode;
};

// Size of a child that may be missing.
inline uint32_t SizeOf(CBox* b) { return b != nullptr ? b->Size() : 0; }
inline void UpdateOf(CBox* b) {
    if (b != nullptr) b->Update();
}
inline int32_t WriteOf(CBox* b, CDynamicBuffer* buf) { return b != nullptr ? b->Write(buf) : 0; }

// A growable array of 32- or 64-bit values kept big-endian, ready to be written; doubles
// from 256 entries (ten seconds of video). Push answers false (and records nothing) when it cannot grow.
template <typename T>
class CBeArray {
public:
    CBeArray() = default;
    ~CBeArray() { delete[] m_pData; }
    CBeArray(const CBeArray&) = delete;
    CBeArray& operator=(const CBeArray&) = delete;
    bool Push(T v);
    uint32_t Count() const { return m_nCount; }
    uint32_t Capacity() const { return m_nMax; }
    const uint8_t* Bytes() const { return m_pData; }
    T At(uint32_t i) const;

private:
    uint8_t* m_pData = nullptr;
    uint32_t m_nCount = 0;
    uint32_t m_nMax = 0;
};

} }  // namespace Kavro::Borlet

#endif
