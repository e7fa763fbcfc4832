// The moov box of an MP4 or MOV file held in memory: the movie header, one video track
// and up to two sound tracks, merged into one frame order by decode time or by file
// offset, and the summary and codec configuration of the file. Callers serialise all
// calls.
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
    // The next frame in file-offset order: each track taking part holds its next sample
    // back, and the one at the smallest offset goes out (on equal offsets the one read
    // last); a track that runs out leaves the others to go on. The second sound track
    // takes part only beside a video track. 0; 6 when no track has a frame left; 13 out
    // of memory. Merged frames are not counted in the frame index.
    int GetCurFrameWithPos(FILE_INDEX_INFO* out, int& progress);
    // Moves a track on by one sample without output: type 1 the video track, 2 both
    // sound tracks. 0, the track's answer (6, 17) when it has none left, 17 without the
    // track or for another type.
    int SkipFrame(int type);
    // For readers without a file: constant-size tracks are cut to maxConstantSamples
    // (-1: no cut), and without frameTable the tracks keep no table of walked samples
    // (GetFrameByIndex then answers 16). Before Init.
    void SetSampleLimits(int64_t maxConstantSamples, bool frameTable)
    {
        m_nMaxConstantSamples = maxConstantSamples;
        m_bFrameTable = frameTable;
    }
    // The movie creation time as calendar time.
    const QN_TIME& GetCreateTime() const { return m_spTime; }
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
    // Records a merged frame of track k; 13 out of memory.
    int Record(FILE_INDEX_INFO* out, int k);

    BOX_MVHD m_MvhdBox{};
    uint32_t m_nTrackCount = 0;
    uint32_t m_nFrameCount = 0;
    uint32_t m_nIndex = 0;
    std::unique_ptr<CTrackBox> m_pVideoTrack;
    std::unique_ptr<CTrackBox> m_pAudioTrack;
    std::unique_ptr<CTrackBox> m_pAudioTrackEx;
    bool m_bDone[3] = {false, false, false};
    // The offset merge's held frames, per track, and the order they were read in.
    FILE_INDEX_INFO m_hold[3] = {};
    bool m_bHeld[3] = {false, false, false};
    uint64_t m_nHoldSeq[3] = {0, 0, 0};
    uint64_t m_nReadSeq = 0;
    int64_t m_nMaxConstantSamples = -1;
    bool m_bFrameTable = true;
    std::vector<MP4_INDEX> m_TrackIdList;
    QN_TIME m_spTime{};
    CIndexList m_IndexList;
};

} }  // namespace Kavro::Quarn

#endif
