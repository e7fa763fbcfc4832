/*
 * Builds the MP4 header tree from moov down to minf, plus the ftyp, free and mdat boxes around it.
 * Init sets up one track at a time, and InputData passes each sample from moov through trak, mdia
 * and minf to the sample table. Update then works from the leaves upwards: each container
 * refreshes its children, takes over the media duration and adds up their sizes. WriteData emits
 * the children without recomputing anything, so Update must have run after the last change, and
 * m_nDataLen must equal the bytes WriteData produces.
 */
#include "mp4packet/Box/HeaderBox.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Borlet/Borlet.h"
#include "tool/TimeTool.h"

namespace Kavro { namespace Borlet {

namespace {
const uint32_t kMp4Epoch = 2082844800u;  // seconds from 1904 to 1970

// Converts a length in track ticks to whole milliseconds, rounding down: 72000 ticks at a scale of
// 48000 give 1500. Scale 0 needs no test of its own: 0/0 is a NaN, which fails the first
// comparison and gives 0, and any other total becomes infinity and is capped.
uint32_t MsDuration(uint32_t total, uint32_t scale) {
    const float ms = static_cast<float>(total) / static_cast<float>(scale) * 1000.0f;
    if (!(ms > 0.0f)) return 0;
    // As a float this literal rounds to 2^32, so whatever passes the test fits the cast below.
    if (ms >= 4294967295.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(ms);
}
}  // namespace

// ---- ftyp, free, mdat -----------------------------------------------------------------------

CBox_ftyp::CBox_ftyp(uint32_t mode) : CBox(FTYP, mode) {
    // Three 4-byte fields in MOV mode, six otherwise; WriteData has to stay in step with these
    // lengths.
    m_nDataLen = IsMovMode(mode) ? 12 : 24;
    CBox::Update();
}

int32_t CBox_ftyp::WriteData(CDynamicBuffer* b) {
    if (IsMovMode(m_nMode)) return PutCode(b, "qt  ") + PutU32(b, 512) + PutCode(b, "qt  ");
    return PutCode(b, "isom") + PutU32(b, 512) + PutCode(b, "isom") + PutCode(b, "iso2") + PutCode(b, "avc1") +
           PutCode(b, "mp41");
}

void CBox_free::Init(uint32_t n) {
    m_nDataLen = n;
    m_atom.m_size = n + 8;
}

int32_t CBox_free::WriteAtom(CDynamicBuffer* b) { return PutU32(b, 8 + m_nDataLen) + PutCode(b, "free"); }

CBox_mdat::CBox_mdat(uint32_t mode) : CBox(MDAT, mode) {}

// Accounts for n media bytes without storing them. m_nMedia is the running total in every mode,
// while in no-seek mode m_nDataLen describes just the latest piece. The 64-bit length starts at 16
// because it includes the long header: after 100 bytes of media it is 116.
int32_t CBox_mdat::InputData(uint32_t n, void*) {
    m_nMedia += n;
    if (IsNoSeekMode(m_nMode))
        m_nDataLen = n;
    else
        m_nDataLen += n;
    if (Is64Mode(m_nMode)) m_nDataLen64 += n;
    m_atom.m_size = m_nDataLen + 8;
    return 0;
}

int32_t CBox_mdat::WriteAtom(CDynamicBuffer* b) {
    // A 32-bit size of 1 announces that the real size follows the type as 64 bits; WriteData
    // supplies it, which makes the header 16 bytes long.
    if (Is64Mode(m_nMode)) return PutU32(b, 1) + PutCode(b, "mdat");
    return PutU32(b, m_nDataLen + 8) + PutCode(b, "mdat");
}

int32_t CBox_mdat::WriteData(CDynamicBuffer* b) { return Is64Mode(m_nMode) ? PutU64(b, m_nDataLen64) : 0; }

// ---- mvhd, tkhd, mdhd, hdlr ---------------------------------------------------------------

CBox_mvhd::CBox_mvhd(uint32_t mode) : CBox(MVHD, mode), m_time(get_current_mp4_time()) {
    // The version 0 layout: 4 bytes of version and flags, 16 of times, scale and duration, 16 of
    // rate, volume and reserved space, 36 of matrix, 24 zeros and the 4-byte next track ID.
    m_nDataLen = 100;
    CBox::Update();
}

// Takes seconds since 1970 and moves them to the 1904 epoch of MP4 times, so 0 is stored as
// 2082844800.
void CBox_mvhd::setBaseTime(uint32_t t) { m_time = t + kMp4Epoch; }

int32_t CBox_mvhd::WriteData(CDynamicBuffer* b) {
    int32_t n = PutU32(b, 0) + PutU32(b, m_time) + PutU32(b, m_time) + PutU32(b, 1000) + PutU32(b, m_duration) +
                PutU32(b, 0x00010000) + PutU16(b, 0x0100) + PutZeros(b, 10);
    const uint32_t identity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : identity) n += PutU32(b, v);
    return n + PutZeros(b, 24) + PutU32(b, m_nextTrackId);
}

CBox_tkhd::CBox_tkhd(uint32_t mode) : CBox(TKHD, mode), m_time(get_current_mp4_time()) {
    setAngle(0);
    m_nDataLen = 84;
    CBox::Update();
}

// The track IDs given here are provisional: CBox_moov::Update renumbers the initialised tracks
// through setTrackId. Without a VIDEOINFO-style record a video track keeps width and height 0.
int32_t CBox_tkhd::Init(uint32_t nType, void* pData) {
    if (nType == MP4_VIDEO_TRAK) {
        m_flags = 15;
        m_trackId = 1;
        const Mp4_VideoInfo* info = static_cast<const Mp4_VideoInfo*>(pData);
        if (info != nullptr) {
            track_width = info->width;
            track_height = info->heigth;
            sar_num = static_cast<int32_t>(info->Sample_Aspect_Ratio_num);
            sar_den = static_cast<int32_t>(info->Sample_Aspect_Ratio_den);
        }
    } else if (nType == MP4_AUDIO_TRAK) {
        m_flags = 15;
        m_trackId = 2;
        m_volume = 0x0100;
    } else {
        // With flags 0 the track-enabled bit is clear, so players do not treat the ext track as
        // part of the normal presentation.
        m_flags = 0;
        m_trackId = 3;
    }
    m_bInited = true;
    Update();
    return 0;
}

// Fills the 3x3 display matrix for a rotation. The entries are 16.16 fixed point except the last
// column, which is 2.30, hence 0x40000000 for 1.0. For 90 degrees a is 0, bb is 65536 and c is
// -65536.
void CBox_tkhd::setAngle(uint32_t degrees) {
    const double theta = -static_cast<double>(degrees) * 3.14159265358979323846 / 180.0;
    const int32_t a = static_cast<int32_t>(std::cos(theta) * 65536.0);
    const int32_t bb = static_cast<int32_t>(-std::sin(theta) * 65536.0);
    const int32_t c = static_cast<int32_t>(std::sin(theta) * 65536.0);
    const int32_t m[9] = {a, bb, 0, c, a, 0, 0, 0, 0x40000000};
    std::memcpy(m_matrix, m, sizeof m);
}

int32_t CBox_tkhd::WriteData(CDynamicBuffer* b) {
    int32_t n = PutU32(b, m_flags) + PutU32(b, m_time) + PutU32(b, m_time) + PutU32(b, m_trackId) + PutU32(b, 0) +
                PutU32(b, m_duration) + PutZeros(b, 8) + PutU16(b, 0) + PutU16(b, 0) + PutU16(b, m_volume) + PutU16(b, 0);
    for (int32_t v : m_matrix) n += PutU32(b, static_cast<uint32_t>(v));
    // 128 bits: a caller's width times a stream's aspect ratio can pass 64 bits.
    __int128 width = static_cast<__int128>(track_width) * 65536;
    // The display width is the coded width scaled by the sample aspect ratio, as 16.16 and rounded
    // to nearest. For 720 at 16:15 it is 50331648, which is 768.0. If either part of the ratio is
    // 0, the coded width is used as it stands.
    if (sar_num != 0 && sar_den != 0)
        width = (static_cast<__int128>(track_width) * sar_num * 65536 + sar_den / 2) / sar_den;
    // A width or height that 16.16 cannot hold is written as 0 instead of wrapping to a wrong
    // value.
    const uint32_t w = width < 0 || width > 0xFFFFFFFFll ? 0 : static_cast<uint32_t>(width);
    const uint32_t h = track_height <= 0xFFFF ? track_height * 65536 : 0;
    return n + PutU32(b, w) + PutU32(b, h);
}

CBox_mdhd::CBox_mdhd(uint32_t mode) : CBox(MDHD, mode), m_time(get_current_mp4_time()) {
    m_nDataLen = 24;
    CBox::Update();
}

int32_t CBox_mdhd::Init(uint32_t nType, void* pData) {
    if (nType == MP4_VIDEO_TRAK) m_timeScale = 1000;
    if (nType == MP4_AUDIO_TRAK && pData != nullptr) m_timeScale = static_cast<const Mp4_AudioInfo*>(pData)->sample_rate;
    // The ext track's samples all last 0, but a media time scale of 0 is invalid.
    if (nType == MP4_EXT_TRAK) m_timeScale = 1000;
    m_bInited = true;
    Update();
    return 0;
}

int32_t CBox_mdhd::WriteData(CDynamicBuffer* b) {
    return PutU32(b, 0) + PutU32(b, m_time) + PutU32(b, m_time) + PutU32(b, m_timeScale) + PutU32(b, m_duration) +
           PutU16(b, 0x55C4) + PutU16(b, 0);
}

// Video is the default set by the member initialisers, so it has no branch here. The length
// depends on the chosen name, which is why it is set in Init and not in the constructor:
// "VideoHandler" gives 24 + 12 + 1 = 37, the last byte being the terminating zero.
int32_t CBox_hdlr::Init(uint32_t nType, void*) {
    if (nType == MP4_AUDIO_TRAK) {
        m_code = "soun";
        m_name = "SoundHandler";
    } else if (nType == MP4_EXT_TRAK) {
        m_code = "KVAV";
        m_name = "KVAVExtHandler";
    }
    m_nDataLen = 24 + static_cast<uint32_t>(std::strlen(m_name)) + 1;
    m_bInited = true;
    Update();
    return 0;
}

int32_t CBox_hdlr::WriteData(CDynamicBuffer* b) {
    return PutU32(b, 0) + PutU32(b, 0) + PutCode(b, m_code) + PutZeros(b, 12) +
           PutBytes(b, m_name, static_cast<uint32_t>(std::strlen(m_name)) + 1);
}

// ---- vmhd, smhd, dinf ---------------------------------------------------------------------

CBox_vmhd::CBox_vmhd(uint32_t mode) : CBox(VMHD, mode) {
    m_nDataLen = 12;
    CBox::Update();
}

int32_t CBox_vmhd::WriteData(CDynamicBuffer* b) { return PutU32(b, 1) + PutZeros(b, 8); }

CBox_smhd::CBox_smhd(uint32_t mode) : CBox(SMHD, mode) {
    m_nDataLen = 8;
    CBox::Update();
}

int32_t CBox_smhd::WriteData(CDynamicBuffer* b) { return PutU32(b, 0) + PutU16(b, 0) + PutU16(b, 0); }

CBox_url::CBox_url(uint32_t mode) : CBox(URL, mode) {
    // Just the version and flags word. Flag 1 says the media is in the same file, so no location
    // string follows.
    m_nDataLen = 4;
    CBox::Update();
}

CBox_dref::CBox_dref(uint32_t mode) : CBox(DREF, mode), m_pUrl(new (std::nothrow) CBox_url(mode)) { Update(); }

void CBox_dref::Update() {
    UpdateOf(m_pUrl);
    // 8 bytes for version, flags and entry count, then the url entry itself.
    m_nDataLen = 8 + SizeOf(m_pUrl);
    CBox::Update();
}

int32_t CBox_dref::WriteData(CDynamicBuffer* b) {
    // The entry count follows the pointer, so a failed allocation yields an empty list and not a
    // count without its entry.
    return PutU32(b, 0) + PutU32(b, m_pUrl != nullptr ? 1 : 0) + WriteOf(m_pUrl, b);
}

CBox_dinf::CBox_dinf(uint32_t mode) : CBox(DINF, mode), m_pDref(new (std::nothrow) CBox_dref(mode)) { Update(); }

void CBox_dinf::Update() {
    UpdateOf(m_pDref);
    m_nDataLen = SizeOf(m_pDref);
    CBox::Update();
}

// ---- minf, mdia, trak ---------------------------------------------------------------------

CBox_minf::CBox_minf(uint32_t mode) : CBox(MINF, mode) {
    m_pDinf = new (std::nothrow) CBox_dinf(mode);
    m_pStbl = new (std::nothrow) CBox_stbl(mode);
}

CBox_minf::~CBox_minf() {
    delete m_pVmhd;
    delete m_pSmhd;
    delete m_pDinf;
    delete m_pStbl;
}

// Adds the media header that fits the track type; an ext track gets neither. The null checks keep
// a repeated call from leaking the first box.
int32_t CBox_minf::Init(uint32_t nType, void* pData) {
    if (nType == MP4_VIDEO_TRAK && m_pVmhd == nullptr) m_pVmhd = new (std::nothrow) CBox_vmhd(BoxMode_Mp4);
    if (nType == MP4_AUDIO_TRAK && m_pSmhd == nullptr) m_pSmhd = new (std::nothrow) CBox_smhd(BoxMode_Mp4);
    UpdateOf(m_pDinf);
    if (m_pStbl != nullptr) m_pStbl->Init(nType, pData);
    m_bInited = true;
    Update();
    return 0;
}

int32_t CBox_minf::InputData(uint32_t nType, void* pData) {
    return m_pStbl != nullptr ? m_pStbl->InputData(nType, pData) : 0;
}

// The sample table goes first, since its size and total duration change with every sample. The
// children must be refreshed before their sizes are summed.
void CBox_minf::Update() {
    if (m_pStbl != nullptr) {
        m_pStbl->Update();
        m_nTotalDuration = m_pStbl->getTotalDuration();
    }
    UpdateOf(m_pDinf);
    UpdateOf(m_pVmhd);
    UpdateOf(m_pSmhd);
    m_nDataLen = SizeOf(m_pStbl) + SizeOf(m_pDinf) + SizeOf(m_pVmhd) + SizeOf(m_pSmhd);
    CBox::Update();
}

int32_t CBox_minf::WriteData(CDynamicBuffer* b) {
    return WriteOf(m_pVmhd, b) + WriteOf(m_pSmhd, b) + WriteOf(m_pDinf, b) + WriteOf(m_pStbl, b);
}

CBox_mdia::CBox_mdia(uint32_t mode) : CBox(MDIA, mode) {
    m_pMdhd = new (std::nothrow) CBox_mdhd(mode);
    m_pHdlr = new (std::nothrow) CBox_hdlr(mode);
    m_pMinf = new (std::nothrow) CBox_minf(mode);
}

CBox_mdia::~CBox_mdia() {
    delete m_pMdhd;
    delete m_pHdlr;
    delete m_pMinf;
}

int32_t CBox_mdia::Init(uint32_t nType, void* pData) {
    if (nType == MP4_VIDEO_TRAK && pData != nullptr) {
        const uint32_t rate = static_cast<const Mp4_VideoInfo*>(pData)->frame_rate;
        m_TimeScale = 1000;
        m_SampleDuration = rate != 0 ? 1000 / rate : 0;
    } else if (nType == MP4_AUDIO_TRAK && pData != nullptr) {
        m_TimeScale = static_cast<const Mp4_AudioInfo*>(pData)->sample_rate;
        m_SampleDuration = 1024;
    }
    if (m_pMdhd != nullptr) m_pMdhd->Init(nType, pData);
    if (m_pHdlr != nullptr) m_pHdlr->Init(nType, pData);
    if (m_pMinf != nullptr) m_pMinf->Init(nType, pData);
    m_bInited = true;
    Update();
    return 0;
}

int32_t CBox_mdia::InputData(uint32_t nType, void* pData) {
    return m_pMinf != nullptr ? m_pMinf->InputData(nType, pData) : 0;
}

// The duration comes up from minf and is handed to mdhd before mdhd is refreshed, so both agree
// within one pass.
void CBox_mdia::Update() {
    if (m_pMinf != nullptr) {
        m_pMinf->Update();
        m_nTotalDuration = m_pMinf->getTotalDuration();
    }
    if (m_pMdhd != nullptr) {
        m_pMdhd->setDuration(m_nTotalDuration);
        m_pMdhd->Update();
    }
    UpdateOf(m_pHdlr);
    m_nDataLen = SizeOf(m_pMdhd) + SizeOf(m_pHdlr) + SizeOf(m_pMinf);
    CBox::Update();
}

int32_t CBox_mdia::WriteData(CDynamicBuffer* b) {
    return WriteOf(m_pMdhd, b) + WriteOf(m_pHdlr, b) + WriteOf(m_pMinf, b);
}

CBox_edts::CBox_edts(uint32_t mode) : CBox(EDTS, mode) { Resize(); }

void CBox_edts::Resize() {
    // 8 bytes of box header, 4 of version and flags and 4 of entry count, plus 12 per edit: 28
    // with one entry, 40 with a start delay in front.
    m_nDataLen = 16 + 12 * Entries();  // the elst box inside
    CBox::Update();
}

void CBox_edts::SetMediaTime(uint32_t mediaTime) {
    m_nMediaTime = mediaTime;
    // Resize keeps the stored length matched to Entries(), which changes when the start delay
    // becomes zero or nonzero.
    Resize();
}

void CBox_edts::SetStartDelay(uint32_t ms) {
    m_nStartDelay = ms;
    Resize();
}

int32_t CBox_edts::WriteData(CDynamicBuffer* b) {
    int32_t n = PutU32(b, 16 + 12 * Entries()) + PutCode(b, BoxType[ELST]) + PutU32(b, 0) + PutU32(b, Entries());
    // A media time of -1 marks an empty edit: nothing is presented for the length of the delay.
    // The 16-bit pair 1 and 0 is a playback rate of 1.0.
    if (m_nStartDelay != 0) n += PutU32(b, m_nStartDelay) + PutU32(b, 0xFFFFFFFFu) + PutU16(b, 1) + PutU16(b, 0);
    return n + PutU32(b, m_nSegmentDuration) + PutU32(b, m_nMediaTime) + PutU16(b, 1) + PutU16(b, 0);
}

CBox_trak::CBox_trak(uint32_t mode) : CBox(TRAK, mode) {
    m_pTkhd = new (std::nothrow) CBox_tkhd(mode);
    m_pEdts = new (std::nothrow) CBox_edts(mode);
    m_pMdia = new (std::nothrow) CBox_mdia(mode);
}

CBox_trak::~CBox_trak() {
    delete m_pTkhd;
    delete m_pEdts;
    delete m_pMdia;
}

// Works once per track: a second call returns -1 and leaves the track as it is, and so does a null
// pData or a missing tkhd or mdia. A missing edts is tolerated, as its uses check the pointer.
int32_t CBox_trak::Init(uint32_t nType, void* pData) {
    if (pData == nullptr || m_pTkhd == nullptr || m_pMdia == nullptr || m_bInited) return -1;
    m_nType = static_cast<int32_t>(nType);
    if (nType == MP4_VIDEO_TRAK) {
        m_nTimeScale = 1000;
        m_nEncodeType = static_cast<int32_t>(static_cast<const Mp4_VideoInfo*>(pData)->encode_type);
    } else if (nType == MP4_AUDIO_TRAK) {
        const Mp4_AudioInfo* info = static_cast<const Mp4_AudioInfo*>(pData);
        m_nEncodeType = static_cast<int32_t>(info->encode_type);
        m_nTimeScale = info->sample_rate;
    } else {
        m_nTimeScale = 1000;  // as its media header
    }
    m_pTkhd->Init(nType, pData);
    m_pMdia->Init(nType, pData);
    m_bInited = true;
    Update();
    return 0;
}

// Edits the caller's Mp4_FrameData in place. After an AAC sample its pointer and size describe the
// frame without the ADTS header: 300 bytes with a 7-byte header become 293. The bytes themselves
// are not touched. No sync word is tested, so AAC frames must arrive with that header.
int32_t CBox_trak::InputData(uint32_t nType, void* pData) {
    if (!m_bInited || pData == nullptr) return 0;
    Mp4_FrameData* s = static_cast<Mp4_FrameData*>(pData);
    s->duration = m_nSampleDuration;
    // A reordered video track presents its first sample at time 0.
    if (!m_bSampleSeen && m_nType == MP4_VIDEO_TRAK && s->bDecodeTime) SetMediaTime(s->nFrameTime - s->nDecodeTime);
    // Set for every track type, so that only the very first sample can define the media time; a
    // later one would shift the whole presentation.
    m_bSampleSeen = true;
    if (m_nType == MP4_AUDIO_TRAK && m_nEncodeType == BL_ENCODE_AUDIO_AAC && s->pointer != nullptr && s->size > 7) {
        // The ADTS header is neither indexed nor written: 7 bytes, 9 with its CRC.
        const uint32_t header = (s->pointer[1] & 0x01) != 0 ? 7 : 9;
        // A 9-byte frame whose header carries a CRC has no payload and is passed on unchanged, so
        // the size never drops to 0.
        if (s->size > header) {
            s->pointer += header;
            s->size -= header;
        }
    }
    return m_pMdia->InputData(nType, s);
}

void CBox_trak::Update() {
    if (m_pMdia != nullptr) {
        m_pMdia->Update();
        m_nTotalDuration = m_pMdia->getTotalDuration();
    }
    if (m_pTkhd != nullptr) {
        if (m_nTimeScale != 0) m_pTkhd->setDuration(PresentedDuration());
        m_pTkhd->Update();
    }
    // The segment duration has a fixed width, so setting it does not alter the size of edts summed
    // below.
    if (m_pEdts != nullptr) m_pEdts->SetSegmentDuration(PresentedDuration());
    m_nDataLen = SizeOf(m_pTkhd) + SizeOf(m_pEdts) + SizeOf(m_pMdia);
    CBox::Update();
}

uint32_t CBox_trak::PresentedDuration() const {
    if (m_nTimeScale == 0) return 0;
    uint32_t skipped = 0;
    if (m_nType == MP4_AUDIO_TRAK && m_pEdts != nullptr) {
        // Capped at the total so that the unsigned subtraction cannot wrap. With 49152 ticks at
        // 48000 Hz and a media time of 1024, 48128 ticks remain, giving 1002 ms.
        skipped = m_pEdts->MediaTime() < m_nTotalDuration ? m_pEdts->MediaTime() : m_nTotalDuration;
    }
    return MsDuration(m_nTotalDuration - skipped, m_nTimeScale);
}

int32_t CBox_trak::WriteData(CDynamicBuffer* b) { return WriteOf(m_pTkhd, b) + WriteOf(m_pEdts, b) + WriteOf(m_pMdia, b); }

void CBox_trak::setAngle(uint32_t degrees) {
    if (m_pTkhd != nullptr) m_pTkhd->setAngle(degrees);
}

void CBox_trak::setTime(uint32_t t) {
    if (m_pTkhd != nullptr) m_pTkhd->setTime(t);
    if (m_pMdia != nullptr) m_pMdia->setTime(t);
}

// ---- moov ---------------------------------------------------------------------------------

CBox_moov::CBox_moov(uint32_t mode) : CBox(MOOV, mode) {
    // The video and ext tracks exist from the start but are sized and written only once
    // initialised. Audio tracks come later, from InitAudio.
    m_pMvhd = new (std::nothrow) CBox_mvhd(mode);
    m_pVTrak = new (std::nothrow) CBox_trak(mode);
    m_pETrak = new (std::nothrow) CBox_trak(mode);
    Update();
}

CBox_moov::~CBox_moov() {
    delete m_pMvhd;
    delete m_pVTrak;
    delete m_pETrak;
    // m_pATrak merely points at one of these entries, so it is not deleted separately.
    for (CBox_trak*& t : m_pATrakEx) delete t;
}

// Ensures that the first count audio slots are filled, treating 0 as 1 and keeping tracks that
// already exist. Returns 1 on success, 0 for more than kMaxAudio or a failed allocation. It
// selects no track, so SetAudio has to follow before the first audio Init.
int32_t CBox_moov::InitAudio(uint32_t count) {
    if (count == 0) count = 1;
    if (count > static_cast<uint32_t>(kMaxAudio)) return 0;
    m_nAudioCount = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (m_pATrakEx[i] != nullptr) continue;
        m_pATrakEx[i] = new (std::nothrow) CBox_trak(m_nMode);
        if (m_pATrakEx[i] == nullptr) return 0;
    }
    return 1;
}

// Picks the track that the next audio call addresses; an invalid or empty slot leaves the
// selection alone. Update moves the selection to the last initialised audio track, so with several
// tracks call this directly before each audio Init or InputData.
void CBox_moov::SetAudio(int32_t channel) {
    if (channel >= 0 && channel < kMaxAudio && m_pATrakEx[channel] != nullptr) m_pATrak = m_pATrakEx[channel];
}

bool CBox_moov::SetBaseTime(uint32_t seconds) {
    if (m_pMvhd != nullptr) m_pMvhd->setBaseTime(seconds);
    if (m_pVTrak != nullptr) m_pVTrak->setTime(seconds);
    if (m_pATrak != nullptr) m_pATrak->setTime(seconds);
    return true;
}

// Reaches only tracks already initialised, so call it after their Init. The closing Update is
// needed because a media time can make the edit list appear or vanish, which changes the sizes.
void CBox_moov::SetAacPriming(uint32_t samples) {
    for (CBox_trak* t : m_pATrakEx)
        if (t != nullptr && t->IsInit() && t->getEncodeType() == BL_ENCODE_AUDIO_AAC) t->SetMediaTime(samples);
    Update();
}

void CBox_moov::SetAngle(uint32_t degrees) {
    if (m_pVTrak != nullptr) m_pVTrak->setAngle(degrees);
}

int32_t CBox_moov::Init(uint32_t nType, void* pData) {
    if (pData == nullptr) return 0;
    // Stays -1 for an unknown type or when no audio track is selected, and the counters then do
    // not move.
    int32_t r = -1;
    if (nType == MP4_VIDEO_TRAK && m_pVTrak != nullptr) {
        r = m_pVTrak->Init(nType, pData);
        if (r == 0) m_bVideo = 1;
    } else if (nType == MP4_AUDIO_TRAK && m_pATrak != nullptr) {
        r = m_pATrak->Init(nType, pData);
        if (r == 0) ++m_bAudio;
    } else if (nType == MP4_EXT_TRAK && m_pETrak != nullptr) {
        r = m_pETrak->Init(nType, pData);
        if (r == 0) m_bExt = 1;
    }
    if (r == 0) ++m_nTrackCnt;
    Update();
    return r;
}

int32_t CBox_moov::InputData(uint32_t nType, void* pData) {
    int32_t r = 0;
    if (nType == MP4_VIDEO_TRAK && m_pVTrak != nullptr) r = m_pVTrak->InputData(nType, pData);
    if (nType == MP4_AUDIO_TRAK && m_pATrak != nullptr) r = m_pATrak->InputData(nType, pData);
    if (nType == MP4_EXT_TRAK && m_pETrak != nullptr) r = m_pETrak->InputData(nType, pData);
    // Done after every sample so that the box size and the durations are current whenever they are
    // asked for.
    Update();
    return r;
}

// Numbers, refreshes and sums the initialised tracks in the order video, audio slots, ext. With
// video, two audio tracks and ext they get IDs 1 to 4, and mvhd announces 5. The movie duration is
// that of the longest track and is only ever raised, as it carries over between calls.
void CBox_moov::Update() {
    uint32_t size = 0;
    uint32_t nextId = 1;
    auto account = [&](CBox_trak* t) {
        t->setTrackId(nextId++);
        t->Update();
        size += t->Size();
        if (t->getTimeScale() != 0) {
            const uint32_t ms = MsDuration(t->getTotalDuration(), t->getTimeScale());
            if (ms > m_nTotalDuration) m_nTotalDuration = ms;
        }
    };
    if (m_pVTrak != nullptr && m_pVTrak->IsInit()) account(m_pVTrak);
    for (CBox_trak* t : m_pATrakEx) {
        if (t == nullptr || !t->IsInit()) continue;
        m_pATrak = t;
        account(t);
    }
    if (m_pETrak != nullptr && m_pETrak->IsInit()) account(m_pETrak);
    if (m_pMvhd != nullptr) {
        m_pMvhd->setDuration(m_nTotalDuration);
        // Track IDs run from 1 without gaps, so the next free one follows the last.
        m_pMvhd->setNextTrackId(nextId);
        m_pMvhd->Update();
    }
    m_nDataLen = SizeOf(m_pMvhd) + size;
    CBox::Update();
}

// Must visit the same tracks under the same IsInit tests as Update; otherwise the size in the box
// header would not match its content.
int32_t CBox_moov::WriteData(CDynamicBuffer* b) {
    int32_t n = WriteOf(m_pMvhd, b);
    if (m_pVTrak != nullptr && m_pVTrak->IsInit()) n += m_pVTrak->Write(b);
    for (CBox_trak* t : m_pATrakEx)
        if (t != nullptr && t->IsInit()) n += t->Write(b);
    if (m_pETrak != nullptr && m_pETrak->IsInit()) n += m_pETrak->Write(b);
    return n;
}

} }  // namespace Kavro::Borlet
