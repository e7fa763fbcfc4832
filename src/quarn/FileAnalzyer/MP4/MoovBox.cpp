/*
 * Builds up to three tracks from a moov box and merges their samples into one sequence of frames.
 * Init reads the movie header and hands the trak boxes to CTrackBox; after that, one of two
 * merges, by decode time or by file offset, pulls samples from the tracks. Both go through Record,
 * which appends to m_TrackIdList, and the lookup methods use that list to turn a merged position
 * back into track and sample. Changing from one merge to the other needs ResetIndex first, because
 * the offset merge may hold samples that the time merge does not look at.
 */
#include "FileAnalzyer/MP4/MoovBox.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "FileAnalzyer/AAC/MP4Tool.h"
#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn {

int CMoovBox::Init(const uint8_t* moov, uint64_t size, int64_t fileSize)
{
    if (moov == nullptr) return 0;
    if (size < 8 || !CBoxField::IsCode(moov, size, 4, "moov")) return 6;
    const int64_t mvhdAt = CBoxSeek::SeekTo("mvhd", moov + 8, static_cast<int64_t>(size - 8));
    if (mvhdAt < 0) return 6;
    const uint8_t* mvhd = moov + 8 + mvhdAt;
    const uint64_t avail = size - 8 - static_cast<uint64_t>(mvhdAt);
    // The last field read ends at byte 108. With fewer bytes the track count keeps its 0, so the
    // loop below places no track, yet Init still returns 0 if a trak is found.
    if (avail >= 108) {
        m_MvhdBox.box_size = static_cast<uint32_t>(std::min<uint64_t>(CBoxField::Get32(mvhd, avail, 0), avail));
        m_MvhdBox.box_type = CBoxField::Get32(mvhd, avail, 4);
        m_MvhdBox.create_time = CBoxField::Get32(mvhd, avail, 12);
        m_MvhdBox.modification_time = CBoxField::Get32(mvhd, avail, 16);
        m_MvhdBox.time_scale = CBoxField::Get32(mvhd, avail, 20);
        m_MvhdBox.duration = CBoxField::Get32(mvhd, avail, 24);
        m_MvhdBox.rate = CBoxField::Get32(mvhd, avail, 28);
        m_MvhdBox.volume = static_cast<int16_t>(CBoxField::Get32(mvhd, avail, 32) >> 16);
        m_MvhdBox.next_track_ID = CBoxField::Get32(mvhd, avail, 104);
        m_spTime = CQNConvert::Mp4TimeToQNTime(m_MvhdBox.create_time);
        // An upper bound for the search, not the number of tracks: a next ID of 3 allows two
        // rounds. A next ID of 0 wraps to the largest count, and the loop then ends when the data
        // or the trak boxes run out.
        m_nTrackCount = m_MvhdBox.next_track_ID - 1;
    }
    const uint64_t afterMvhd = 8 + static_cast<uint64_t>(mvhdAt) + 8;
    if (CBoxSeek::SeekTo("trak", moov + afterMvhd, static_cast<int64_t>(size - afterMvhd)) < 0) return 6;

    uint64_t pos = afterMvhd;
    uint32_t placed = 0;
    uint64_t frames = 0;
    for (uint32_t loop = 0; loop < m_nTrackCount && pos < size; ++loop) {
        const int64_t at = CBoxSeek::SeekTo("trak", moov + pos, static_cast<int64_t>(size - pos));
        if (at < 0) break;
        pos += static_cast<uint64_t>(at);
        std::unique_ptr<CTrackBox> track(new (std::nothrow) CTrackBox());
        if (!track) break;
        track->SetMvhdCreateTime(m_spTime);
        const uint64_t used = track->Parse(moov + pos, size - pos, fileSize, m_nMaxConstantSamples, m_bFrameTable);
        // Moving on by at least a box header keeps the search from finding the same trak again
        // when Parse consumed nothing.
        pos += std::max<uint64_t>(used, 8);
        if (used == 0) continue;
        std::unique_ptr<CTrackBox>* slot = nullptr;
        // The first video track wins, but the second sound slot is overwritten by later sound
        // tracks: of three, the first and the third stay.
        if (track->GetTrackType() == CTrackBox::kVideo && !m_pVideoTrack) slot = &m_pVideoTrack;
        else if (track->GetTrackType() == CTrackBox::kAudio) slot = m_pAudioTrack ? &m_pAudioTrackEx : &m_pAudioTrack;
        if (slot == nullptr) continue;
        // The track about to be replaced was already counted, so placed stays equal to the number
        // of filled slots.
        if (*slot) --placed;
        *slot = std::move(track);
        ++placed;
    }
    for (int k = 0; k < 3; ++k) {
        if (Track(k)) frames += static_cast<uint64_t>(Track(k)->GetFrameCount());
    }
    m_nTrackCount = placed;
    // Summed in 64 bits and capped, so that large sample counts cannot wrap to a small total and
    // end the merges early.
    m_nFrameCount = static_cast<uint32_t>(std::min<uint64_t>(frames, 0x7FFFFFFF));
    return 0;
}

// Any k other than 0 and 1 selects the second sound track. The pointer is borrowed; the unique_ptr
// members keep ownership.
CTrackBox* CMoovBox::Track(int k) const
{
    return k == 0 ? m_pVideoTrack.get() : k == 1 ? m_pAudioTrack.get() : m_pAudioTrackEx.get();
}

int CMoovBox::GetCurFrameWithTimeStamp(FILE_INDEX_INFO* out, int& progress)
{
    (void)progress;
    if (out == nullptr) return -1;
    if (m_nIndex >= m_nFrameCount) return 6;
    // A retry happens after a track has been marked done, so at most three rounds fail before the
    // search finds no track and answers 6.
    for (;;) {
        int best = -1;
        int64_t bestTime = 0;
        for (int k = 0; k < 3; ++k) {
            CTrackBox* t = Track(k);
            if (t == nullptr || m_bDone[k]) continue;
            const int64_t ts = t->GetTimeStamp();
            // The strict comparison keeps the lower track number on equal times.
            if (best < 0 || ts < bestTime) {
                best = k;
                bestTime = ts;
            }
        }
        if (best < 0) return 6;
        if (Track(best)->GetCurFrame(&out->frameInfo, &out->indexInfo) != 0) {
            m_bDone[best] = true;
            std::memset(out, 0, sizeof *out);
            continue;
        }
        FrameInfo& f = out->frameInfo;
        if (f.frameType == 0) {
            f.errorFlags = 6;
            return 6;
        }
        const int r = Record(out, best);
        if (r != 0) return r;
        // Record has already advanced m_nIndex, so the position of this frame is one less.
        m_IndexList.PushBackIncrease(out->indexInfo.frameOffset, m_nIndex - 1, f.frameType);
        return 0;
    }
}

int CMoovBox::Record(FILE_INDEX_INFO* out, int k)
{
    FrameInfo& f = out->frameInfo;
    f.curChannel = static_cast<uint8_t>(k == 2 ? 1 : 0);
    f.totalChannels = static_cast<uint8_t>(f.frameType == QN_FRAME_TYPE_AUDIO && m_pAudioTrackEx ? 2 : 1);
    try {
        // Appended before m_nIndex moves, so a failed allocation leaves the list size and the
        // counter in step.
        m_TrackIdList.push_back({f.frameType, f.frameSeq, k});
    } catch (const std::exception&) {
        return 13;
    }
    ++m_nIndex;
    f.frameTime = CQNConvert::Mp4QNTimeToQNTime(static_cast<uint32_t>(f.timeStamp / 1000), m_spTime);
    return 0;
}

int CMoovBox::GetCurFrameWithPos(FILE_INDEX_INFO* out, int& progress)
{
    (void)progress;
    if (out == nullptr) return -1;
    if (m_nIndex >= m_nFrameCount) return 6;
    // A second sound track without video is left out of this merge, although Init counted its
    // samples in m_nFrameCount; the end then shows when the other tracks are done.
    const bool part[3] = {m_pVideoTrack != nullptr, m_pAudioTrack != nullptr,
                          m_pVideoTrack != nullptr && m_pAudioTrackEx != nullptr};
    int best = -1;
    for (int k = 0; k < 3; ++k) {
        if (!part[k] || m_bDone[k]) continue;
        // A track is read again only after its held frame went out. With video held at offset 1000
        // and sound at 400, the sound frame leaves and the video frame waits for the next call.
        if (!m_bHeld[k]) {
            std::memset(&m_hold[k], 0, sizeof m_hold[k]);
            if (Track(k)->GetCurFrame(&m_hold[k].frameInfo, &m_hold[k].indexInfo) != 0) {
                m_bDone[k] = true;
                continue;
            }
            m_bHeld[k] = true;
            m_nHoldSeq[k] = ++m_nReadSeq;
        }
        if (best < 0) {
            best = k;
            continue;
        }
        const int64_t a = m_hold[k].indexInfo.frameOffset, b = m_hold[best].indexInfo.frameOffset;
        if (a < b || (a == b && m_nHoldSeq[k] > m_nHoldSeq[best])) best = k;
    }
    if (best < 0) return 6;
    *out = m_hold[best];
    // Released before the type check, so a frame of type 0 is reported once and does not block the
    // track.
    m_bHeld[best] = false;
    if (out->frameInfo.frameType == 0) {
        out->frameInfo.errorFlags = 6;
        return 6;
    }
    return Record(out, best);
}

int CMoovBox::SkipFrame(int type)
{
    if (type == 1) return m_pVideoTrack ? m_pVideoTrack->SkipFrame() : 17;
    if (type != 2 || !m_pAudioTrack) return 17;
    // Both tracks move even if the first one fails, which keeps them level; the first error takes
    // precedence in the answer.
    const int first = m_pAudioTrack->SkipFrame();
    const int second = m_pAudioTrackEx ? m_pAudioTrackEx->SkipFrame() : 0;
    return first != 0 ? first : second;
}

int CMoovBox::GetFrameByIndex(int64_t i, FILE_INDEX_INFO* out) const
{
    if (out == nullptr || i < 0 || i >= static_cast<int64_t>(m_TrackIdList.size())) return 16;
    const MP4_INDEX& e = m_TrackIdList[static_cast<size_t>(i)];
    if (e.type != QN_FRAME_TYPE_VIDEO && e.type != QN_FRAME_TYPE_AUDIO) return 17;
    CTrackBox* t = Track(e.track);
    if (t == nullptr) return 17;
    const int r = t->GetFrameByIndex(e.seq, out);
    if (r != 0) return r;
    // These fields depend on the movie, not on one track, so they are filled in again here by the
    // same rules as in Record.
    out->frameInfo.curChannel = static_cast<uint8_t>(e.track == 2 ? 1 : 0);
    out->frameInfo.totalChannels = static_cast<uint8_t>(e.type == QN_FRAME_TYPE_AUDIO && m_pAudioTrackEx ? 2 : 1);
    out->frameInfo.frameTime =
        CQNConvert::Mp4QNTimeToQNTime(static_cast<uint32_t>(out->frameInfo.timeStamp / 1000), m_spTime);
    out->indexInfo.index = i;
    return 0;
}

int CMoovBox::GetFileInfo(QN_FILE_INFO* info) const
{
    if (info == nullptr) return -1;
    std::memset(info, 0, sizeof *info);
    info->createtime = m_MvhdBox.create_time;
    if (m_MvhdBox.time_scale != 0) {
        info->duration = m_MvhdBox.duration / m_MvhdBox.time_scale;
        // The division drops fractions, so 500 units at a scale of 1000 would show as 0 seconds
        // and become 1. Only 1 to 999 units are raised: 5000 units at 90000 stay 0.
        if (info->duration == 0 && m_MvhdBox.duration >= 1 && m_MvhdBox.duration <= 999) info->duration = 1;
    }
    int64_t videoMax = 0, audioMax = 0;
    if (m_pVideoTrack) {
        info->videonum = static_cast<uint32_t>(m_pVideoTrack->GetFrameCount());
        info->keyframenum = m_pVideoTrack->GetKeyFrameCount();
        videoMax = m_pVideoTrack->GetMaxFrameSize();
    }
    for (const CTrackBox* t : {m_pAudioTrack.get(), m_pAudioTrackEx.get()}) {
        if (t == nullptr) continue;
        info->audionum += static_cast<uint32_t>(t->GetFrameCount());
        audioMax += t->GetMaxFrameSize();
    }
    // The sound maxima are added because both tracks may deliver together: video 900 with sound
    // 500 and 600 gives 1100.
    info->maxframesize = static_cast<uint32_t>(std::min<int64_t>(std::max(videoMax, audioMax), 0xFFFFFFFF));
    info->framenum = info->videonum + info->audionum;
    info->bPureAudio = m_pVideoTrack ? 0 : 1;
    return info->framenum == 0 ? 6 : 0;
}

int CMoovBox::GetCodecInfo(int type, const uint8_t*& data, int& len, int track) const
{
    // For sound, any track number but 2 means the first sound track. On 17, data and len are left
    // unchanged.
    const CTrackBox* t = type == 0 ? m_pVideoTrack.get() : type == 1 ? Track(track == 2 ? 2 : 1) : nullptr;
    if (t == nullptr) return 17;
    data = t->GetCodecData();
    len = t->GetCodecLen();
    return 0;
}

int32_t CMoovBox::GetEncodeType(int track) const
{
    const CTrackBox* t = Track(track);
    return t ? t->GetEncodeType() : 0;
}

int CMoovBox::GetTrackOf(int64_t i) const
{
    if (i < 0 || i >= static_cast<int64_t>(m_TrackIdList.size())) return -1;
    return m_TrackIdList[static_cast<size_t>(i)].track;
}

bool CMoovBox::IsLastOfTrack(int64_t i) const
{
    const int k = GetTrackOf(i);
    // GetTrackOf has already checked i, so the list access is within range. Sample numbers are
    // compared as starting at 1: in a track of 3 samples, number 3 is the last.
    return k >= 0 && Track(k) != nullptr && m_TrackIdList[static_cast<size_t>(i)].seq >= Track(k)->GetFrameCount();
}

// Rewinds the tracks and forgets merged and held frames. m_nReadSeq may run on, since only the
// order of its values matters.
void CMoovBox::ResetIndex()
{
    for (int k = 0; k < 3; ++k) {
        if (Track(k)) Track(k)->ResetIndex();
        m_bDone[k] = false;
        m_bHeld[k] = false;
    }
    m_nIndex = 0;
    m_TrackIdList.clear();
}

} }  // namespace Kavro::Quarn
