/*
 * Reads a trak box into its sample tables and then walks them in step, one sample per call. Parse
 * goes from track header to media header, handler and sample table in that order, because the
 * handler's track type is needed to read the sample description. GetCurFrame and SkipFrame both
 * move through Step, which advances sizes, times and chunk offsets together; a cursor left behind
 * would shift all later samples. When the walk ends the cursor tables are freed and it cannot
 * restart, but the frames noted on the way stay readable by number.
 */
#include "FileAnalzyer/MP4/TrackBox.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "FileAnalzyer/AAC/MP4Tool.h"
#include "Tools/CalculateTime.h"
#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn {

namespace {

// Seconds from 1904, where MP4 times start, to 1970. A track created at exactly this time is
// treated in GetCurFrame like one with no creation time.
const uint32_t kUnixEpochFrom1904 = 2082844800u;

// The declared size of the box at data, bounded by the bytes there; 0 when it is not a
// box of at least 8 bytes.
uint64_t BoxSize(const uint8_t* data, uint64_t length)
{
    const uint64_t declared = CBoxField::Get32(data, length, 0);
    // A box declared longer than the data is cut to what is there, so that a truncated track still
    // yields its leading tables.
    return declared < 8 ? 0 : std::min(declared, length);
}

template <class T>
std::unique_ptr<T> Make()
{
    // Null when memory runs out; ParseStbl then stops, and HasTables keeps the walk from starting
    // on a missing required table.
    return std::unique_ptr<T>(new (std::nothrow) T());
}

}  // namespace

// Answers the declared trak size even when no sample table was found, so that the caller can step
// over the track; GetCurFrame then answers 6.
uint64_t CTrackBox::Parse(const uint8_t* trak, uint64_t length, int64_t fileSize, int64_t maxConstantSamples,
                          bool frameTable)
{
    if (trak == nullptr || length < 8) return 0;
    const uint64_t declared = CBoxField::Get32(trak, length, 0);
    if (declared < 8 || declared > length || !CBoxField::IsCode(trak, length, 4, "trak")) return 0;
    length = declared;

    uint64_t pos = 0;
    const int64_t tkhd = CBoxSeek::SeekTo("tkhd", trak, static_cast<int64_t>(length));
    if (tkhd >= 0) {
        const uint64_t size = CBoxField::Get32(trak, length, tkhd);
        if (size > length - tkhd) return 0;
        // The matrix starts at byte 48 and a complete header of this layout takes 92 bytes; a
        // shorter one leaves the rotation at 0.
        if (size > 91) {
            int32_t m[5];
            for (int k = 0; k < 5; ++k) m[k] = static_cast<int32_t>(CBoxField::Get32(trak, length, tkhd + 48 + 4 * k));
            // The entries are 16.16 fixed point, so 65536 is 1.0. m[2] belongs to the third matrix
            // column and plays no part in the angle.
            const double a = m[0] / 65536.0, b = m[1] / 65536.0, c = m[3] / 65536.0, d = m[4] / 65536.0;
            // Dividing by the length of each column takes the scaling out before the angle is
            // formed. With a = 0, b = 1, c = -1, d = 0 both lengths are 1 and atan2(1, 0) gives
            // 90; with b = -1 and c = 1 it gives -90, which becomes 270.
            const double sx = std::sqrt(a * a + c * c), sy = std::sqrt(b * b + d * d);
            if (sx > 0 && sy > 0) {
                rotation = std::atan2(b / sy, a / sx) * 180.0 / M_PI;
                if (rotation < 0) rotation += 360;
            }
            pos = tkhd + size;
        } else {
            // A short header is not stepped over, as its size is not relied on; the search for
            // mdia starts at the header itself.
            pos = tkhd;
        }
    }

    const int64_t mdiaAt = CBoxSeek::SeekTo("mdia", trak + pos, static_cast<int64_t>(length - pos));
    if (mdiaAt < 0) return 0;
    const uint8_t* mdia = trak + pos + mdiaAt;
    const uint64_t mdiaLen = BoxSize(mdia, length - pos - mdiaAt);
    if (mdiaLen == 0) return 0;

    // Skips the size and code of mdia itself. From here on at only grows, so each box is looked
    // for behind the one found before it.
    uint64_t at = 8;
    const int64_t mdhd = CBoxSeek::SeekTo("mdhd", mdia + at, static_cast<int64_t>(mdiaLen - at));
    if (mdhd >= 0) {
        const uint8_t* box = mdia + at + mdhd;
        const uint64_t avail = mdiaLen - at - mdhd;
        const uint64_t size = CBoxField::Get32(box, avail, 0);
        if (avail >= 32 && size >= 32 && size <= avail) {
            m_nTimeBase = CBoxField::Get32(box, avail, 12);
            m_nTimeScale = CBoxField::Get32(box, avail, 20);
            m_nDuration = CBoxField::Get32(box, avail, 24);
            m_spTime = CQNConvert::Mp4TimeToQNTime(m_nTimeBase);
            at += mdhd + size;
        } else {
            // Without a usable media header the time scale stays 0, and every conversion to
            // milliseconds answers 0 instead of dividing.
            at += mdhd;
        }
    }
    const int64_t hdlr = CBoxSeek::SeekTo("hdlr", mdia + at, static_cast<int64_t>(mdiaLen - at));
    if (hdlr >= 0) {
        const uint8_t* box = mdia + at + hdlr;
        const uint64_t avail = mdiaLen - at - hdlr;
        const uint64_t size = CBoxField::Get32(box, avail, 0);
        if (avail >= 32 && size >= 32) {
            if (CBoxField::IsCode(box, avail, 16, "vide")) m_nTrackType = kVideo;
            else if (CBoxField::IsCode(box, avail, 16, "soun")) m_nTrackType = kAudio;
            else if (CBoxField::IsCode(box, avail, 16, "hint")) m_nTrackType = kHint;
        }
        // A size that cannot be right moves the search on by 8 bytes only, so minf can still be
        // found. The clamp below keeps mdiaLen - at from wrapping round, as both are unsigned.
        at += hdlr + (size >= 8 && size <= avail ? size : 8);
        at = std::min(at, mdiaLen);
        const int64_t minf = CBoxSeek::SeekTo("minf", mdia + at, static_cast<int64_t>(mdiaLen - at));
        if (minf >= 0) {
            at += minf;
            const int64_t stbl = CBoxSeek::SeekTo("stbl", mdia + at, static_cast<int64_t>(mdiaLen - at));
            // ParseStbl needs m_nTrackType for the sample description, so it has to run after the
            // handler was read.
            if (stbl >= 0) ParseStbl(mdia + at + stbl, BoxSize(mdia + at + stbl, mdiaLen - at - stbl));
        }
    }

    // Summary.
    if (m_pStts && m_nTimeScale != 0) m_nDuration = static_cast<uint32_t>(m_pStts->GetDuration() / m_nTimeScale);
    else m_nDuration = 0;
    // Both limits must be applied before the sample counts are compared below, or a constant-size
    // table could claim more samples than the file can hold.
    if (m_pStsz && fileSize >= 0) m_pStsz->LimitTo(fileSize);
    if (m_pStsz && maxConstantSamples >= 0) m_pStsz->LimitConstantCount(maxConstantSamples);
    m_nEncodeType = m_pStsd ? static_cast<int32_t>(m_pStsd->GetEncodeType()) : 0;
    int64_t count = 0;
    // A frame needs both a time and a size, so the shorter table decides: 100 times and 98 sizes
    // make 98 frames.
    if (m_pStts && m_pStsz) count = std::min(m_pStts->GetSampleCount(), m_pStsz->GetSampleCount());
    // For this codec Step joins a whole chunk into one frame, so the frames are counted by chunk
    // offsets and not by sizes.
    if (m_nTrackType == kAudio && m_nEncodeType == QN_ENCODE_AUDIO_IMA && m_pStts && m_pStco) {
        count = std::min(m_pStts->GetSampleCount(), m_pStco->GetSampleCount());
    }
    // Every sample takes at least one byte of the file; the frame table has a ceiling.
    if (fileSize >= 0) count = std::min(count, fileSize);
    m_nFrameCount = std::min<int64_t>(std::max<int64_t>(count, 0), kMaxFrames);
    if (m_pStsd) {
        m_nWidth = m_pStsd->m_nWidth;
        m_nHeight = m_pStsd->m_nHeight;
        m_nSamplesPerSec = m_pStsd->m_nSamplesPerSec;
        m_nBitsPerSample = m_pStsd->m_nBitsPerSample;
        m_nChannel = m_pStsd->m_nChannel;
    }
    // These flags and counts are copied because DropTables frees the tables, while GetFrameByIndex
    // and GetKeyFrameCount are still answered after the walk.
    m_bHasStss = m_pStss != nullptr;
    m_nStssCount = m_pStss ? static_cast<uint32_t>(m_pStss->GetSampleCount()) : 0;
    m_bHasCtts = m_pCtts != nullptr && !m_pCtts->m_lsEntry.empty();
    try {
        // One slot more than there are frames, because the table is indexed by the 1-based sample
        // number; frame m_nFrameCount lands in the last slot.
        if (frameTable) m_lsFrame.assign(static_cast<size_t>(m_nFrameCount) + 1, TRACK_FRAME_ENTRY{});
    } catch (const std::exception&) {
        m_lsFrame.clear();
        // With a count of 0 the first Step answers false, so a track whose table could not be
        // allocated ends at once.
        m_nFrameCount = 0;
    }
    ResetIndex();
    return declared;
}

// Walks the children of stbl. A repeated box replaces the table read before it, and stco and co64
// share one slot, so the last of them counts.
void CTrackBox::ParseStbl(const uint8_t* stbl, uint64_t length)
{
    uint64_t pos = 8;
    while (length >= 8 && pos + 8 <= length) {
        const uint8_t* child = stbl + pos;
        const uint64_t avail = length - pos;
        const uint64_t declared = CBoxField::Get32(child, avail, 0);
        if (declared < 8) {
            // Too small to be a box: moves on by 8 bytes and tries again there, so that padding or
            // a damaged header does not hide the tables behind it.
            pos += 8;
            continue;
        }
        uint64_t step = declared;
        if (CBoxField::IsCode(child, avail, 4, "stsd")) {
            m_pStsd = Make<CStsdBox>();
            if (!m_pStsd) return;
            const int64_t r = m_pStsd->Parse(child, avail, m_nTrackType);
            // A result of 0 or less gives no usable length, and the declared size is used to reach
            // the next child.
            if (r > 0) step = static_cast<uint64_t>(r);
        } else if (CBoxField::IsCode(child, avail, 4, "stts")) {
            if (!(m_pStts = Make<CSttsBox>())) return;
            step = m_pStts->Parse(child, avail);
        } else if (CBoxField::IsCode(child, avail, 4, "ctts")) {
            if (!(m_pCtts = Make<CCttsBox>())) return;
            step = m_pCtts->Parse(child, avail);
        } else if (CBoxField::IsCode(child, avail, 4, "stss")) {
            if (!(m_pStss = Make<CStssBox>())) return;
            step = m_pStss->Parse(child, avail);
        } else if (CBoxField::IsCode(child, avail, 4, "stsc")) {
            if (!(m_pStsc = Make<CStscBox>())) return;
            step = m_pStsc->Parse(child, avail);
        } else if (CBoxField::IsCode(child, avail, 4, "stsz")) {
            if (!(m_pStsz = Make<CStszBox>())) return;
            step = m_pStsz->Parse(child, avail);
        } else if (CBoxField::IsCode(child, avail, 4, "stco") || CBoxField::IsCode(child, avail, 4, "co64")) {
            if (!(m_pStco = Make<CStcoBox>())) return;
            step = m_pStco->Parse(child, avail);
        }
        // At least 8 bytes each time, so that the loop ends whatever a table answers. A child
        // declared past the end of stbl carries pos beyond length and stops the walk.
        pos += std::max<uint64_t>(step, 8);
    }
}

bool CTrackBox::HasTables() const
{
    // The sync and composition tables are optional and not asked for. Step reads the other tables
    // without further checks, so this must hold before it is called.
    return m_pStsd && m_pStts && m_pStsz && m_pStco && m_pStsc && m_pStsc->m_nEntryCount > 0;
}

// The sample description is kept, since codec data may still be asked for after the last sample.
// m_bEnded then blocks ResetIndex and further walking.
void CTrackBox::DropTables()
{
    m_pStco.reset();
    m_pStts.reset();
    m_pStss.reset();
    m_pStsz.reset();
    m_pStsc.reset();
    m_pCtts.reset();
    m_bEnded = true;
}

int64_t CTrackBox::GetTimeStamp() const
{
    // m_nTimeStamp counts in time scale units: 180000 at a scale of 90000 is 2000 ms.
    return m_nTimeScale == 0 ? 0 : static_cast<int64_t>(m_nTimeStamp * 1000 / m_nTimeScale);
}

uint32_t CTrackBox::GetKeyFrameCount() const { return m_nStssCount; }

int64_t CTrackBox::GetMaxFrameSize() const
{
    // Read from the size table, so it has to be asked before the walk ends; after DropTables the
    // largest size counts as 0.
    const int64_t largest = m_pStsz ? m_pStsz->GetMaxSampleSize() : 0;
    if (m_nTrackType == kVideo) return largest + GetCodecLen();
    if (m_nTrackType == kAudio) return largest + 7;
    return largest;
}

void CTrackBox::ResetIndex()
{
    // The tables are gone once the walk has ended, so there is nothing to rewind.
    if (m_bEnded) return;
    if (m_pStco) m_pStco->ResetIndex();
    if (m_pStts) m_pStts->ResetIndex();
    if (m_pStss) m_pStss->ResetIndex();
    if (m_pStsz) m_pStsz->ResetIndex();
    if (m_pStsc) m_pStsc->ResetIndex();
    if (m_pCtts) m_pCtts->ResetIndex();
    m_nCurIndex = 1;
    m_nTimeStamp = 0;
    m_nChunkOffset = 0;
    // Zero samples in the chunk with a sub index of 0 makes Step load the first chunk on its first
    // call.
    m_nSamplesInChunk = 0;
    m_nChunkSubIndex = 0;
    // Takes the first sync number ahead, so the sync cursor stands one entry beyond
    // m_nNextKeyIndex. This must follow the reset of that table above.
    m_nNextKeyIndex = m_pStss ? m_pStss->GetCurItem() : 0;
}

void CTrackBox::FillTrackFields(FrameInfo& f) const
{
    f.streamType = QN_STREAM_TYPE_MP4;
    if (m_nTrackType == kVideo) {
        f.frameType = QN_FRAME_TYPE_VIDEO;
        f.width = static_cast<int32_t>(m_nWidth);
        f.height = static_cast<int32_t>(m_nHeight);
        f.deinterlace = 2;
        // Only exact quarter turns get a code of their own. Any other angle writes 0, while a
        // rotation of 0 leaves the caller's field as it was.
        if (rotation == 90) f.rotationAngle = 1;
        else if (rotation == 180) f.rotationAngle = 2;
        else if (rotation == 270) f.rotationAngle = 3;
        else if (rotation != 0) f.rotationAngle = 0;
    } else if (m_nTrackType == kAudio) {
        f.frameType = QN_FRAME_TYPE_AUDIO;
        f.samplesPerSec = static_cast<int32_t>(m_nSamplesPerSec);
        f.bitsPerSample = static_cast<int32_t>(m_nBitsPerSample);
        f.channels = static_cast<int32_t>(m_nChannel);
    } else {
        f.frameType = QN_FRAME_TYPE_DATA;
    }
    f.frameEncodeType = m_nEncodeType;
}

bool CTrackBox::Step(int64_t& size, int64_t& offset, int64_t& dts, int64_t& pts)
{
    if (m_nCurIndex > m_nFrameCount) return false;
    size = m_pStsz->GetCurItem();
    if (size < 0) return false;
    // Taken before the duration is added, so the first sample decodes at 0 and each sample at the
    // sum of the durations before it.
    dts = static_cast<int64_t>(m_nTimeStamp);
    pts = dts + (m_pCtts ? m_pCtts->GetCurItem() : 0);
    if (m_nTrackType == kAudio && m_nEncodeType == QN_ENCODE_AUDIO_IMA) {
        // One chunk per frame; the walk stops where the size or time table runs out.
        m_nSamplesInChunk = m_pStsc->GetCurItem();
        for (int64_t k = 0; k < m_nSamplesInChunk; ++k) {
            const int64_t d = m_pStts->GetCurItem();
            if (d < 0) break;
            m_nTimeStamp += static_cast<uint64_t>(d);
            // The size of the chunk's first sample was already taken above, only its duration was
            // due. Three samples of 34 bytes give one frame of 102 bytes and move the clock by
            // three durations.
            if (k == 0) continue;
            const int64_t more = m_pStsz->GetCurItem();
            if (more < 0) break;
            size += more;
        }
        offset = m_pStco->GetCurItem();
        return true;
    }
    const int64_t d = m_pStts->GetCurItem();
    if (d > 0) m_nTimeStamp += static_cast<uint64_t>(d);
    // Loads the next chunk once the current one is used up. A chunk of three samples at 1000 with
    // sizes 10, 20 and 30 gives the offsets 1000, 1010 and 1030; the fourth sample starts the next
    // chunk.
    if (m_nChunkSubIndex >= m_nSamplesInChunk) {
        m_nSamplesInChunk = m_pStsc->GetCurItem();
        m_nChunkOffset = m_pStco->GetCurItem();
        m_nChunkSubIndex = 0;
    }
    offset = m_nChunkOffset;
    ++m_nChunkSubIndex;
    // An offset of -1 means the chunk table ran out; it stays -1 and is not turned into a
    // plausible position by adding sizes.
    if (m_nChunkOffset >= 0) m_nChunkOffset += size;
    return true;
}

// Averages the frame rate from sample n up to the next sync sample. With syncs at 1 and 26, a
// scale of 90000 and 3600 units per sample, k is 25, d is 90000 and the rate is 25.
void CTrackBox::ComputeRate(int64_t n, bool sync)
{
    if (!sync) return;
    const int64_t total = m_pStts ? m_pStts->GetSampleCount() : 0;
    int64_t k = 0, d = 0;
    if (m_bHasStss && m_nNextKeyIndex > n) {
        k = m_nNextKeyIndex - n;
        d = m_pStts->GetDurationByIndex(n, m_nNextKeyIndex);
    } else if (m_bHasStss && total > n) {
        // Behind the last sync sample the run goes to the end of the time table. The end is
        // exclusive, so for n = 26 and 30 samples both k and d cover the four samples 26 to 29.
        k = total - n;
        d = m_pStts->GetDurationByIndex(n, total);
    } else {
        k = 1;
        d = m_pStts ? m_pStts->GetDurationByIndex(n, n + 1) : 0;
    }
    // A run without duration keeps the rate found before it; only when there was none does the
    // default of 25 apply.
    if (d > 0) {
        m_nRateDenominator = static_cast<uint32_t>(d);
        m_nFrameRate = static_cast<uint32_t>(static_cast<float>(m_nTimeScale) * k / d + 0.5f);
        m_nRateValue = static_cast<uint32_t>(k * m_nTimeScale);
        CCalculateTime::DealRate(m_nRateValue, m_nRateDenominator);
    }
    if (m_nFrameRate == 0) m_nFrameRate = 25;
}

int CTrackBox::GetCurFrame(FrameInfo* frame, QN_INDEX_INFO* index)
{
    if (frame == nullptr || m_bEnded || !HasTables()) return 6;
    FillTrackFields(*frame);
    if (m_nTrackType != kVideo && m_nTrackType != kAudio) return 6;
    const int64_t n = m_nCurIndex;
    int64_t size = 0, offset = 0, dts = 0, pts = 0;
    if (!Step(size, offset, dts, pts)) {
        // Sets m_bEnded, which is why 17 is answered once and later calls get 6.
        DropTables();
        return 17;
    }
    const int64_t scale = m_nTimeScale;
    const int32_t dtsMs = scale == 0 ? 0 : static_cast<int32_t>(dts * 1000 / scale);
    const int32_t ptsMs = scale == 0 ? 0 : static_cast<int32_t>(pts * 1000 / scale);
    frame->timeStamp = ptsMs;
    frame->decodeTimeStamp = dtsMs;
    frame->decodeTimeFlag = m_bHasCtts ? 1 : 0;
    // The track's own creation time is the base of the absolute time unless it says nothing, being
    // 0 or 1970; then the movie's creation time is used.
    const bool plainBase = m_nTimeBase == 0 || m_nTimeBase == kUnixEpochFrom1904;
    // Whole seconds only: a presentation time of 2500 ms adds 2 seconds to the base.
    frame->frameTime = CQNConvert::Mp4QNTimeToQNTime(static_cast<uint32_t>(ptsMs / 1000), plainBase ? m_nMvhdCreateTime : m_spTime);
    // The chunk table keeps a separate cursor for this position, so it has to be called once per
    // sample, in SkipFrame too.
    frame->nSampleSeq = m_pStsc->GetSubIndex();
    frame->nSampleCount = static_cast<uint32_t>(m_nSamplesInChunk);
    frame->frameLen = frame->streamLen = static_cast<int32_t>(size);
    frame->frameSeq = static_cast<int32_t>(n);
    if (index != nullptr) index->streamOffset = index->frameOffset = offset;

    bool sync = false;
    if (m_nTrackType == kVideo) {
        if (m_nEncodeType == QN_ENCODE_VIDEO_JPEG) {
            frame->frameSubType = QN_FRAME_SUB_TYPE_VIDEO_JPEG_FRAME;
            ComputeRate(n, true);
        } else if (m_bHasStss) {
            sync = m_nNextKeyIndex > 0 && m_nNextKeyIndex == n;
            if (sync) {
                // The next sync number must be taken before ComputeRate, which measures from n up
                // to it.
                m_nNextKeyIndex = m_pStss->GetCurItem();
                ComputeRate(n, true);
            }
            frame->frameSubType = sync ? QN_FRAME_SUB_TYPE_VIDEO_I_FRAME : QN_FRAME_SUB_TYPE_VIDEO_P_FRAME;
        } else {
            frame->frameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
            ComputeRate(n, true);
        }
        // Frames between sync samples repeat the rate measured at the last sync sample.
        frame->frameRate = static_cast<int32_t>(m_nFrameRate);
        frame->rateValue = static_cast<uint16_t>(m_nRateValue);
        frame->rateDenominator = static_cast<uint16_t>(m_nRateDenominator);
    }
    if (n < static_cast<int64_t>(m_lsFrame.size())) {
        TRACK_FRAME_ENTRY& e = m_lsFrame[n];
        e.sampleOffset = static_cast<uint64_t>(offset);
        e.frameSubType = static_cast<uint32_t>(frame->frameSubType);
        e.frameRate = static_cast<uint32_t>(frame->frameRate);
        // Bit 31 carries the sync mark, so the size keeps 31 bits: a sync sample of 4096 bytes is
        // stored as 0x80001000.
        e.sampleSize = static_cast<uint32_t>(size & 0x7FFFFFFF) | (sync && m_bHasStss ? 0x80000000u : 0);
        e.timeStamp = static_cast<uint32_t>(ptsMs);
        e.decodeTimeStamp = dtsMs;
        e.frameTime = frame->frameTime;
        e.rateValue = frame->rateValue;
        e.rateDenominator = frame->rateDenominator;
    }
    ++m_nCurIndex;
    return 0;
}

// Moves the same cursors as GetCurFrame, so both can be mixed in one walk. It writes no table
// entry, so a skipped sample keeps its zero-filled slot for GetFrameByIndex.
int CTrackBox::SkipFrame()
{
    if (m_bEnded || !HasTables()) return 6;
    int64_t size = 0, offset = 0, dts = 0, pts = 0;
    const int64_t n = m_nCurIndex;
    if (!Step(size, offset, dts, pts)) {
        DropTables();
        return 17;
    }
    m_pStsc->GetSubIndex();
    if (m_bHasStss && m_nNextKeyIndex == n) m_nNextKeyIndex = m_pStss->GetCurItem();
    ++m_nCurIndex;
    return 0;
}

// Works during and after the walk, as it needs only the frame table and the copied track fields. A
// sample not yet walked gives the zeros its slot was filled with.
int CTrackBox::GetFrameByIndex(int64_t n, FILE_INDEX_INFO* out) const
{
    if (n < 0 || n > m_nFrameCount) return 17;
    if (out == nullptr || m_lsFrame.empty()) return 16;
    if (!m_pStsd && !m_bEnded) return 6;
    const TRACK_FRAME_ENTRY& e = m_lsFrame[static_cast<size_t>(n)];
    FrameInfo& f = out->frameInfo;
    FillTrackFields(f);
    f.frameSeq = static_cast<int32_t>(n);
    out->indexInfo.streamOffset = out->indexInfo.frameOffset = static_cast<int64_t>(e.sampleOffset);
    // The mask takes off the sync mark that GetCurFrame put in bit 31.
    f.frameLen = f.streamLen = static_cast<int32_t>(e.sampleSize & 0x7FFFFFFF);
    f.frameTime = e.frameTime;
    f.timeStamp = static_cast<int32_t>(e.timeStamp);
    f.decodeTimeStamp = e.decodeTimeStamp;
    f.decodeTimeFlag = m_bHasCtts ? 1 : 0;
    if (m_nTrackType == kVideo) {
        f.frameSubType = static_cast<int32_t>(e.frameSubType);
        f.frameRate = static_cast<int32_t>(e.frameRate);
        f.rateValue = e.rateValue;
        f.rateDenominator = e.rateDenominator;
    }
    return 0;
}

} }  // namespace Kavro::Quarn
