/*
 * Builds the sample table boxes of a track while frames arrive and serialises them at the end.
 * CBox_stbl::InputData passes a sample to its child tables, which append a run, a number, a size
 * or an offset. Update then has to run before Write, because it recomputes the children's lengths
 * first and sums them into the parent. Durations come from time stamps once two stamps differ, and
 * from the frame rate or codec until then. Entry counts are taken from the stored lists when
 * writing, so the length and the count of a table agree.
 */
#include "mp4packet/Box/SampleTable.h"

#include <new>

#include "Borlet/Borlet.h"

namespace Kavro { namespace Borlet {

// ---- stts ---------------------------------------------------------------------------------

CBox_stts::CBox_stts(uint32_t mode) : CBox(STTS, mode) {
    // Version and flags, the entry count and one 8-byte entry: the open run is written as the last
    // entry even before a sample has arrived.
    m_nDataLen = 16;
    CBox::Update();
}

// Sets the duration used until stamps prove usable: milliseconds for video (40 at the default 25
// frames a second), samples for audio. An audio codec other than AAC and MP2 starts at 0.
int32_t CBox_stts::Init(uint32_t nType, void* pData) {
    if (nType == MP4_VIDEO_TRAK) {
        m_nType = 1;
        const Mp4_VideoInfo* info = static_cast<const Mp4_VideoInfo*>(pData);
        const uint32_t rate = info != nullptr && info->frame_rate != 0 ? info->frame_rate : 25;
        m_curEntry.duration = 1000 / rate;
    } else if (nType == MP4_AUDIO_TRAK) {
        m_nType = 2;
        const Mp4_AudioInfo* info = static_cast<const Mp4_AudioInfo*>(pData);
        m_nEncodeType = info != nullptr ? info->encode_type : 0;
        m_curEntry.duration = m_nEncodeType == BL_ENCODE_AUDIO_AAC ? 1024 : m_nEncodeType == BL_ENCODE_AUDIO_MP2 ? 1152 : 0;
    }
    m_bInited = true;
    Update();
    return 0;
}

// Moves the open run into the list. Callers give m_curEntry its new count and duration right
// after, or the same run would be written twice.
void CBox_stts::CloseRun() {
    try {
        m_entryList.push_back(m_curEntry);
    } catch (...) {
        return;  // out of memory: the run is lost, the table stays consistent
    }
    m_nDataLen += 8;
}

bool CBox_stts::CheckHaveTimeStamp(const Mp4_FrameData& s) {
    if (m_nType == 2 && s.nAudioSampleRate == 0) return false;
    if (m_bHaveTimeStamp) return true;
    return m_nLastTimeStamp != -1 && static_cast<int32_t>(s.nFrameTime) != m_nLastTimeStamp;
}

// Returns false while no stamp has differed from the stored one, and the caller then falls back to
// InputDataByFrameRate. After the first differing stamp m_bHaveTimeStamp stays set, so a later
// repeated stamp yields a duration of 0, not a return to the frame rate.
bool CBox_stts::InputDataByTimeStamp(const Mp4_FrameData& s) {
    if (m_nType == 2 && s.nAudioSampleRate == 0) return false;
    const int32_t t = static_cast<int32_t>(s.nFrameTime);
    if (!m_bHaveTimeStamp) {
        if (m_nFrameNum == 1 || m_nLastTimeStamp == -1) {
            m_nLastTimeStamp = t;
            return false;
        }
        if (t == m_nLastTimeStamp) return false;
        m_bHaveTimeStamp = true;
    }
    // Decode times advance by the order rule; frame times step back by a signed 16-bit delta.
    const int32_t delta = s.bDecodeTime ? t - m_nLastTimeStamp : static_cast<int16_t>(static_cast<uint16_t>(t - m_nLastTimeStamp));
    uint32_t d = delta > 0 ? static_cast<uint32_t>(delta) : 0;
    // Turns milliseconds into samples and carries the remainder. A step of 23 ms at 44100 Hz is
    // 1014.3 samples: d is 1014 three times while the residual grows 300, 600, 900, then 1015 with
    // 200 left.
    if (m_nType == 2 && delta > 0) {
        const int64_t p = int64_t{delta} * s.nAudioSampleRate;
        const int64_t q = p / 1000;
        const int32_t r = static_cast<int32_t>(p - 1000 * q) + m_nDurationResidual;
        d = static_cast<uint32_t>(q + r / 1000);
        m_nDurationResidual = r % 1000;
    }
    m_nLastTimeStamp = t;
    if (d != m_curEntry.duration) {
        // The previous sample was counted with the old duration: move it to d.
        const uint32_t old = m_curEntry.duration;
        // The step just measured belongs to the previous sample, and the new one takes it
        // provisionally. Video stamps 0, 40, 80, 200 at 25 frames a second: the fourth gives d =
        // 120, run {2, 40} is closed, the sample at 80 is recounted with 120 and the total goes
        // from 120 to 200 before the new sample adds its own 120.
        if (m_curEntry.sample_count > 0) {
            --m_curEntry.sample_count;
            if (m_nTotalDuration >= old) m_nTotalDuration -= old;
            m_nTotalDuration += d;
            if (m_curEntry.sample_count > 0) CloseRun();
            m_curEntry.sample_count = 1;
        } else {
            m_curEntry.sample_count = 0;
        }
        m_curEntry.duration = d;
    }
    ++m_curEntry.sample_count;
    m_nTotalDuration += m_curEntry.duration;
    return true;
}

void CBox_stts::InputDataByFrameRate(const Mp4_FrameData& s) {
    uint32_t d = m_curEntry.duration;
    if (m_nType == 1 && s.frame_rate != 0) {
        const uint32_t n = m_nFrameNum;
        // The difference of two rounded-down times, so that rounding does not pile up. At 30
        // frames a second the durations run 33, 33, 34 and three frames last exactly 100 ms.
        d = n * 1000 / s.frame_rate - (n * 1000 - 1000) / s.frame_rate;
    } else if (m_nType == 2 && m_nEncodeType == BL_ENCODE_AUDIO_G711A) {
        // G.711 A-law has one byte per sample; 16-bit PCM below has two.
        d = s.size;
    } else if (m_nType == 2 && m_nEncodeType == BL_ENCODE_AUDIO_PCM16) {
        d = s.size / 2;
    }
    // Here the change applies from the new sample on, so the finished run closes as it stands,
    // unlike in InputDataByTimeStamp.
    if (d != m_curEntry.duration) {
        if (m_curEntry.sample_count > 0) CloseRun();
        m_curEntry.sample_count = 0;
        m_curEntry.duration = d;
    }
    ++m_curEntry.sample_count;
    m_nTotalDuration += m_curEntry.duration;
}

int32_t CBox_stts::InputData(uint32_t, void* pData) {
    const Mp4_FrameData* s = static_cast<const Mp4_FrameData*>(pData);
    if (s == nullptr) return 0;
    // Counted before either path runs, since both take the first sample as number 1.
    ++m_nFrameNum;
    if (s->bDecodeTime && m_nType == 1) {
        // A reordered track: the durations are the steps of the decode times.
        Mp4_FrameData d = *s;
        // Only the copy is changed: CBox_stbl hands the same sample to ctts afterwards, which
        // still needs the presentation time.
        d.nFrameTime = s->nDecodeTime;
        if (!InputDataByTimeStamp(d)) InputDataByFrameRate(d);
        return 0;
    }
    if (!InputDataByTimeStamp(*s)) InputDataByFrameRate(*s);
    return 0;
}

void CBox_stts::Update() {
    m_nDataLen = 16 + 8 * static_cast<uint32_t>(m_entryList.size());
    CBox::Update();
}

int32_t CBox_stts::WriteData(CDynamicBuffer* b) {
    // The extra entry is the open run, matching the 16 bytes that Update starts from.
    int32_t n = PutU32(b, 0) + PutU32(b, static_cast<uint32_t>(m_entryList.size()) + 1);
    for (const stts_entry& e : m_entryList) n += PutU32(b, e.sample_count) + PutU32(b, e.duration);
    return n + PutU32(b, m_curEntry.sample_count) + PutU32(b, m_curEntry.duration);
}

// ---- ctts ---------------------------------------------------------------------------------

CBox_ctts::CBox_ctts(uint32_t mode) : CBox(CTTS, mode) { m_nDataLen = 8; }

int32_t CBox_ctts::Init(uint32_t, void* pData) {
    const Mp4_VideoInfo* info = static_cast<const Mp4_VideoInfo*>(pData);
    const uint32_t rate = info != nullptr && info->frame_rate != 0 ? info->frame_rate : 25;
    m_nDuration = 1000 / rate;
    if (info != nullptr) m_nEncodeType = info->encode_type;
    m_bInited = true;
    return 0;
}

// A failed push leaves the list as it was, so the count and the length still describe what is
// written.
void CBox_ctts::Append(uint32_t count, uint32_t offset) {
    try {
        m_entryList.push_back({count, offset});
    } catch (...) {
    }
}

// Extends the last run when the offset repeats: offsets 80, 0, 0 become {1, 80}, {2, 0}.
void CBox_ctts::AppendOffset(uint32_t offset) {
    if (offset != 0) m_bAnyOffset = true;
    if (!m_entryList.empty() && m_entryList.back().duration == offset) {
        ++m_entryList.back().sample_count;
        return;
    }
    Append(1, offset);
}

int32_t CBox_ctts::InputData(uint32_t, void* pData) {
    const Mp4_FrameData* s = static_cast<const Mp4_FrameData*>(pData);
    if (s == nullptr) return 0;
    ++m_nFrameNum;
    // A sample with a decode time gets its real offset, and the frame pattern below is not
    // consulted for it.
    if (s->bDecodeTime) {
        m_bTimed = true;
        AppendOffset(s->nFrameTime - s->nDecodeTime);
        return 0;
    }
    switch (s->framesubtype) {
    case BL_FRAME_SUB_TYPE_I: ++m_nIcount; break;
    case BL_FRAME_SUB_TYPE_B: ++m_nBcount; break;
    case BL_FRAME_SUB_TYPE_P:
        // Without decode times the offsets are settled at the P frame that follows a group of B
        // frames. For I P B B P at 40 ms the second P adds {1, 40} for the I, {1, 120} for the
        // first P and {2, 0} for the two B frames. A stream without B frames adds nothing, so the
        // box is left out.
        if (m_nBcount != 0) {
            if (m_nIcount == 1) {
                Append(1, m_nDuration);
                m_nIcount = 0;
            }
            Append(1, (m_nBcount + 1) * m_nDuration);
            Append(m_nBcount, 0);
        }
        m_nBcount = 0;
        break;
    default: break;
    }
    return 0;
}

void CBox_ctts::Update() {
    // An empty table is not written at all (see Written), so its length does not matter.
    if (m_entryList.empty()) return;
    m_nDataLen = 8 + 8 * static_cast<uint32_t>(m_entryList.size());
    CBox::Update();
}

int32_t CBox_ctts::WriteData(CDynamicBuffer* b) {
    int32_t n = PutU32(b, 0) + PutU32(b, static_cast<uint32_t>(m_entryList.size()));
    for (const ctts_entry& e : m_entryList) n += PutU32(b, e.sample_count) + PutU32(b, e.duration);
    return n;
}

// ---- stss, stsz, stsc, stco, co64 -------------------------------------------------------------

CBox_stss::CBox_stss(uint32_t mode) : CBox(STSS, mode) {
    m_nDataLen = 8;
    CBox::Update();
}

int32_t CBox_stss::InputData(uint32_t, void* pData) {
    if (pData != nullptr) (void)m_entries.Push(*static_cast<const uint32_t*>(pData));
    return 0;
}

void CBox_stss::Update() {
    m_nDataLen = 8 + 4 * m_entries.Count();
    CBox::Update();
}

int32_t CBox_stss::WriteData(CDynamicBuffer* b) {
    // The array's bytes go out unconverted, so it must already hold the numbers in the file's byte
    // order. The same holds for the sizes and offsets below.
    return PutU32(b, 0) + PutU32(b, m_entries.Count()) + PutBytes(b, m_entries.Bytes(), 4 * m_entries.Count());
}

CBox_stsz::CBox_stsz(uint32_t mode) : CBox(STSZ, mode) {
    m_nDataLen = 12;
    CBox::Update();
}

int32_t CBox_stsz::InputData(uint32_t, void* pData) {
    if (pData != nullptr) (void)m_entries.Push(*static_cast<const uint32_t*>(pData));
    return 0;
}

void CBox_stsz::Update() {
    m_nDataLen = 12 + 4 * m_entries.Count();
    CBox::Update();
}

int32_t CBox_stsz::WriteData(CDynamicBuffer* b) {
    // The second zero is the common sample size; zero says that sizes differ and a table of them
    // follows.
    return PutU32(b, 0) + PutU32(b, 0) + PutU32(b, m_entries.Count()) + PutBytes(b, m_entries.Bytes(), 4 * m_entries.Count());
}

CBox_stsc::CBox_stsc(uint32_t mode) : CBox(STSC, mode) {
    m_nDataLen = 20;
    CBox::Update();
}

int32_t CBox_stsc::WriteData(CDynamicBuffer* b) {
    // One entry of three fields fills the fixed 20 bytes set by the constructor, and no sample
    // changes it.
    return PutU32(b, 0) + PutU32(b, m_nEntryCount) + PutU32(b, m_Data.chunk) + PutU32(b, m_Data.samples) + PutU32(b, m_Data.id);
}

CBox_stco::CBox_stco(uint32_t mode) : CBox(STCO, mode) {
    m_nDataLen = 8;
    CBox::Update();
}

int32_t CBox_stco::InputData(uint32_t, void* pData) {
    if (pData != nullptr) (void)m_entries.Push(*static_cast<const uint32_t*>(pData));
    return 0;
}

void CBox_stco::Update() {
    m_nDataLen = 8 + 4 * m_entries.Count();
    CBox::Update();
}

int32_t CBox_stco::WriteData(CDynamicBuffer* b) {
    return PutU32(b, 0) + PutU32(b, m_entries.Count()) + PutBytes(b, m_entries.Bytes(), 4 * m_entries.Count());
}

CBox_co64::CBox_co64(uint32_t mode) : CBox(CO64, mode) {
    m_nDataLen = 8;
    CBox::Update();
}

// Takes the offset by value in 64 bits, where the InputData of stco reads 32 bits through a
// pointer.
int32_t CBox_co64::InputOffset(uint64_t offset, void*) {
    (void)m_entries.Push(offset);
    return 0;
}

void CBox_co64::Update() {
    m_nDataLen = 8 + 8 * m_entries.Count();
    CBox::Update();
}

int32_t CBox_co64::WriteData(CDynamicBuffer* b) {
    return PutU32(b, 0) + PutU32(b, m_entries.Count()) + PutBytes(b, m_entries.Bytes(), 8 * m_entries.Count());
}

// ---- stbl ---------------------------------------------------------------------------------

CBox_stbl::CBox_stbl(uint32_t mode) : CBox(STBL, mode) {
    m_pStsd = new (std::nothrow) CBox_stsd(mode);
    m_pStts = new (std::nothrow) CBox_stts(mode);
    m_pStss = new (std::nothrow) CBox_stss(mode);
    m_pStsc = new (std::nothrow) CBox_stsc(mode);
    m_pStsz = new (std::nothrow) CBox_stsz(mode);
    // The mode decides between 32-bit and 64-bit chunk offsets. One of the two pointers therefore
    // stays null for the life of the box, and code that touches either must allow for that.
    if (Is64Mode(mode))
        m_pCo64 = new (std::nothrow) CBox_co64(mode);
    else
        m_pStco = new (std::nothrow) CBox_stco(mode);
}

CBox_stbl::~CBox_stbl() {
    delete m_pStsd;
    delete m_pStts;
    delete m_pStss;
    delete m_pStsc;
    delete m_pStsz;
    delete m_pStco;
    delete m_pCtts;
    delete m_pCo64;
}

int32_t CBox_stbl::Init(uint32_t nType, void* pData) {
    m_nType = nType;
    if (m_pStsd != nullptr) m_pStsd->Init(nType, pData);
    if (m_pStts != nullptr) m_pStts->Init(nType, pData);
    if (nType == MP4_VIDEO_TRAK) {
        // Only a video track gets composition offsets; a repeated Init keeps the existing box.
        if (m_pCtts == nullptr) m_pCtts = new (std::nothrow) CBox_ctts(m_nMode);
        if (m_pCtts != nullptr) m_pCtts->Init(nType, pData);
    }
    m_bInited = true;
    Update();
    return 0;
}

// Every sample of an MJPEG track is a sync sample: the table is left out, since an empty
// one would say that none is.
bool CBox_stbl::WritesSyncTable() const {
    return m_nType == MP4_VIDEO_TRAK && !(m_pStsd != nullptr && m_pStsd->EncodeType() == BL_ENCODE_VIDEO_JPEG);
}

int32_t CBox_stbl::InputData(uint32_t nType, void* pData) {
    Mp4_FrameData* s = static_cast<Mp4_FrameData*>(pData);
    if (s == nullptr) return 0;
    int32_t r = 0;
    if (m_pStsd != nullptr) r = m_pStsd->InputData(nType, s);
    if (m_pStts != nullptr) m_pStts->InputData(nType, s);
    if (m_nType == MP4_VIDEO_TRAK) {
        if (m_pCtts != nullptr) m_pCtts->InputData(nType, s);
        // m_nEntryCount still holds the number of the sample being added, counted from 1 as stss
        // requires. It must be increased only at the end of this method.
        if (m_pStss != nullptr &&
            (s->framesubtype == BL_FRAME_SUB_TYPE_I || s->framesubtype == BL_FRAME_SUB_TYPE_SMART_I ||
             s->framesubtype == BL_FRAME_SUB_TYPE_SMART_I_NORENDER))
            m_pStss->InputData(nType, &m_nEntryCount);
    }
    uint32_t size = s->size;
    if (m_pStsz != nullptr) m_pStsz->InputData(nType, &size);
    // The low half is enough for stco because the packer refuses samples beyond the 32-bit range
    // in the modes that use it.
    uint32_t low = static_cast<uint32_t>(s->postion);
    if (m_pStco != nullptr) m_pStco->InputData(nType, &low);
    if (m_pCo64 != nullptr) m_pCo64->InputOffset(s->postion, nullptr);
    ++m_nEntryCount;
    return r;
}

void CBox_stbl::Update() {
    UpdateOf(m_pStsd);
    if (m_pStts != nullptr) {
        m_pStts->Update();
        // Copied here so that the track can read the total after an Update; between updates it
        // lags behind stts.
        m_nTotalDuration = m_pStts->getTotalDuration();
    }
    if (m_nType == MP4_VIDEO_TRAK) UpdateOf(m_pCtts);
    UpdateOf(m_pStsc);
    UpdateOf(m_pStsz);
    UpdateOf(m_pStco);
    UpdateOf(m_pCo64);
    if (WritesSyncTable()) UpdateOf(m_pStss);
    // Summed only after the children were updated. The conditions on ctts and stss must match
    // those in WriteData, or the box size would not equal the bytes written.
    m_nDataLen = SizeOf(m_pStsd) + SizeOf(m_pStts) + SizeOf(m_pStsc) + SizeOf(m_pStsz) + SizeOf(m_pStco) + SizeOf(m_pCo64);
    if (m_nType == MP4_VIDEO_TRAK) m_nDataLen += SizeOf(m_pCtts);
    if (WritesSyncTable()) m_nDataLen += SizeOf(m_pStss);
    CBox::Update();
}

int32_t CBox_stbl::WriteData(CDynamicBuffer* b) {
    // stsd comes first and the offsets last; the order may differ from Update, but the set of
    // boxes may not.
    int32_t n = WriteOf(m_pStsd, b) + WriteOf(m_pStts, b);
    if (m_nType == MP4_VIDEO_TRAK) n += WriteOf(m_pCtts, b);
    if (WritesSyncTable()) n += WriteOf(m_pStss, b);
    return n + WriteOf(m_pStsc, b) + WriteOf(m_pStsz, b) + WriteOf(m_pStco, b) + WriteOf(m_pCo64, b);
}

} }  // namespace Kavro::Borlet
