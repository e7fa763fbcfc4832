#ifndef KAVRO_BORLET_MKV_MKVELEMENTS_H
#define KAVRO_BORLET_MKV_MKVELEMENTS_H

// The elements of the Matroska writer's layout: the SeekHead area, Info, the Tracks element
// with one object per track entry, the Cluster head with its SimpleBlock heads, and Cues.
// Each object writes its bytes into a buffer the caller sizes by Size().

#include <cstdint>
#include <vector>

namespace Kavro { namespace Borlet {

enum MKV_TRACK_TYPE {
    TRACK_TYPE_VIDEO = 1,
    TRACK_TYPE_AUDIO = 2,
    TRACK_TYPE_COMPLEX = 3,
    TRACK_TYPE_LOGO = 16,
    TRACK_TYPE_SUBTITLE = 17,
    TRACK_TYPE_BUTTONS = 18,
    TRACK_TYPE_CONTROL = 32
};

struct VIDEOINFO {
    uint8_t trackNum = 1;
    const char* codecID = "";        // 15 characters, written with a terminating zero
    const uint8_t* privatedata = nullptr;
    uint32_t privatedatalen = 0;
    uint32_t nFramerate = 25;
    uint16_t width = 0;
    uint16_t heigth = 0;
};

struct AUDIOINFO {
    uint8_t trackNum = 2;
    const char* codecID = "";
    uint8_t privatedata[2] = {0, 0};  // AudioSpecificConfig
    uint32_t privatedatalen = 0;
    uint8_t channels = 0;
    uint8_t bit_per_sample = 0;
    double sample_rate = 0;
};

class CBasicatom {
public:
    virtual ~CBasicatom() = default;
    virtual int32_t Init(unsigned /*type*/, const void* /*info*/) { return 0; }
    virtual uint32_t Write(uint8_t* buf) {
        const uint32_t n = WriteID(buf);
        return n + WriteData(buf + n);
    }
    virtual uint64_t Size() const { return m_size; }
    virtual uint32_t WriteID(uint8_t*) { return 0; }
    virtual uint32_t WriteData(uint8_t*) { return 0; }

protected:
    uint64_t m_nDataLen = 0;  // bytes of content
    uint64_t m_size = 12;
};

// SeekHead with the Seek entries of Info, Tracks and Cues, and the Void that fills the
// 500-byte area. Positions count from the Segment data; they take 4 bytes while all three
// fit, else 8.
class CMetaseekBox : public CBasicatom {
public:
    static const uint32_t kAreaSize = 500;
    CMetaseekBox() { m_size = kAreaSize; }
    void SetPositions(uint64_t info, uint64_t tracks, uint64_t cues);
    uint32_t PositionWidth() const;
    uint32_t Write(uint8_t* buf) override;
    uint32_t WriteData(uint8_t* buf) override;  // the three Seek entries

private:
    uint64_t m_pos[3] = {0, 0, 0};
};

// Info: TimecodeScale 1 ms, DateUTC, MuxingApp and WritingApp; 62 bytes.
class CSegInfo : public CBasicatom {
public:
    static const uint32_t kSize = 62;
    CSegInfo() { m_size = kSize; }
    void SetDate(int64_t nsSince2001) { m_date = nsSince2001; }
    uint32_t Write(uint8_t* buf) override;

private:
    int64_t m_date = 0;
};

// Type 0 is the Tracks element's head (ID and 8-byte size of the entries added); types 1
// and 2 are one video or audio TrackEntry.
class CTracks : public CBasicatom {
public:
    // Takes a VIDEOINFO (1) or AUDIOINFO (2); copies the private data. 4 when that copy
    // cannot be allocated.
    int32_t Init(unsigned type, const void* info) override;
    void Add(const CTracks& entry) { m_nDataLen += entry.Size(); }
    uint64_t Size() const override;
    uint32_t WriteID(uint8_t* buf) override;
    uint32_t WriteData(uint8_t* buf) override;
    uint64_t ContentLength() const { return m_nDataLen; }

private:
    uint32_t VideoLength() const;
    uint32_t AudioLength() const;
    uint32_t WriteVideo(uint8_t* buf) const;
    uint32_t WriteAudio(uint8_t* buf) const;

    uint32_t m_nType = 0;
    VIDEOINFO m_VTrakInfo;
    AUDIOINFO m_ATrakInfo;
    std::vector<uint8_t> m_private;
};

// The Cluster head (ID, 8-byte size, 4-byte Timecode) and the heads of its SimpleBlocks.
class CClusters : public CBasicatom {
public:
    static const uint32_t kHeadSize = 18;
    static const uint32_t kDataOffset = 6;      // Timecode bytes in front of the first block
    static const uint32_t kMaxBlockHead = 9;

    // The head of a cluster with dataLen bytes of content.
    uint32_t WriteHead(uint8_t* buf, uint32_t timecode, uint64_t dataLen) const;
    // A SimpleBlock head for a payload of frameLen bytes; 0 when the block does not fit the
    // 4-byte size.
    uint32_t WriteBlockHead(uint8_t* buf, uint8_t track, int16_t time, uint8_t flags, uint64_t frameLen) const;
};

// One CuePoint: its time, the cluster position from the Segment data and the block's
// position inside the cluster.
struct MKV_CUE {
    uint64_t time;
    uint64_t clusterPos;
    uint64_t relativePos;
};

// Cues over a list of cue points; cluster positions take 4 bytes while every one fits, else 8.
class CCues : public CBasicatom {
public:
    explicit CCues(const std::vector<MKV_CUE>& cues);
    uint64_t Size() const override { return 12 + m_nDataLen; }
    uint32_t WriteID(uint8_t* buf) override;
    uint32_t WriteData(uint8_t* buf) override;

private:
    uint32_t PointLength(const MKV_CUE& c) const;

    const std::vector<MKV_CUE>& m_cues;
    uint32_t m_posWidth = 4;
};

} }  // namespace Kavro::Borlet

#endif
