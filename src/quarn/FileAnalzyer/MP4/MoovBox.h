// The moov box of an MP4 or MOV file held in memory: the movie header, one video track
// and up to two sound tracks, merged into one frame order by decode time, and the
// summary and codec configuration of the file. Callers serialise all calls.
#ifndef KAVRO_QUARN_FILEANALZYER_MP4_MOOVBOX_H
#define KAVRO_QUARN_FILEANALZYER_MP4_MOOVBOX_H

#include <cstdint>
#include <memory>
#include <vector>

#include "FileAnalzyer/MP4/TrackBox.h"
#include "FileAnalzyer/SimulateByStream/IndexList.h"

namespace Kavro { namespace Quarn {

struct BOX_MVHD {
    uint32_t box_size;
    uint32_t box_type;
    uint32_t create_time;
    uint32_t modification_time;
    uint32_t time_scale;
    uint32_t duration;
    uint32_t rate;
    int16_t volume;
    uint32_t next_track_ID;
};

struct MP4_INDEX {
    int32_t type;   // frame type
    int32_t seq;    // sample number in its track
    int32_t track;  // 0 video, 1 first sound track, 2 second sound track
};

class CMoovBox {
public:
    // 0; 6 for a box that is not a moov or has no mvhd or trak. fileSize bounds the
    // constant-size sample counts (-1: unknown).
    int Init(const uint8_t* moov, uint64_t size, int64_t fileSize = -1);
    // The next frame in decode-time order (ties: video, first, second sound track):
    // 0; 6 when no track has one; 13 out of memory.
    int GetCurFrameWithTimeStamp(FILE_INDEX_INFO* out, int& progress);
    // A frame already merged, by its position: 0, 16 outside, 17 of another kind.
    int GetFrameByIndex(int64_t i, FILE_INDEX_INFO* out) const;
    int GetFileInfo(QN_FILE_INFO* info) const;
    // type 0 video, 1 the sound track of the frame given (second: track 2).
    int GetCodecInfo(int type, const uint8_t*& data, int& len, int track = 1) const;
    int32_t GetEncodeType(int track) const;
    void ResetIndex();
    // The track (0 video, 1 and 2 sound) of a merged position, -1 outside; whether its
    // frame is the last of that track.
    int GetTrackOf(int64_t i) const;
    bool IsLastOfTrack(int64_t i) const;
    bool HasTrack(int k) const { return Track(k) != nullptr; }
    int64_t GetMergedCount() const { return static_cast<int64_t>(m_nIndex); }
    uint32_t GetFrameCount() const { return m_nFrameCount; }

    void SetIndexComplete(bool b) { m_IndexList.SetIndexComplete(b); }
    void SetBaseRead(bool b) { m_IndexList.SetBaseRead(b); }
    void SetIndex(int n) { m_IndexList.SetIndex(n); }
    int SeekByFileOffset(int64_t offset, int mode) { return m_IndexList.SeekByFileOffset(offset, mode); }
    int GetIndexInfo(QN_INDEX_INFO& info) { return m_IndexList.GetIndexInfo(info); }

private:
    CTrackBox* Track(int k) const;

    BOX_MVHD m_MvhdBox{};
    uint32_t m_nTrackCount = 0;
    uint32_t m_nFrameCount = 0;
    uint32_t m_nIndex = 0;
    std::unique_ptr<CTrackBox> m_pVideoTrack;
    std::unique_ptr<CTrackBox> m_pAudioTrack;
    std::unique_ptr<CTrackBox> m_pAudioTrackEx;
    bool m_bDone[3] = {false, false, false};
    std::vector<MP4_INDEX> m_TrackIdList;
    QN_TIME m_spTime{};
    CIndexList m_IndexList;
};

} }  // namespace Kavro::Quarn

#endif
