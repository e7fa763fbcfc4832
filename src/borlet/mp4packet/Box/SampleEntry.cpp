/*
 * Builds the sample description of a track: the stsd box, the one codec entry it owns, and the
 * decoder configuration nested in that entry. Init on stsd picks the entry from the codec and
 * passes the track info down, where parameter sets or audio settings are copied into the
 * configuration boxes. For MPEG-4 video, later samples flow the same way through InputData and can
 * change the configuration. Update recomputes lengths from the innermost box outwards, and
 * WriteData must emit exactly the bytes Update counted, so the two have to be changed together.
 */
#include "mp4packet/Box/SampleEntry.h"

#include <cstring>
#include <new>

#include "Borlet/Borlet.h"
#include "Ostel/StartCode.h"

namespace Kavro { namespace Borlet {

namespace {

// The position in this table is the sampling frequency index that AAC configuration stores, so the
// order must not change.
const uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// The expandable descriptor size of ISO/IEC 14496-1 in its four-byte form.
int32_t PutDescrSize(CDynamicBuffer* b, uint32_t v) {
    // Seven bits per byte, with the top bit set on all but the last. 300 becomes 80 80 82 2C. The
    // fixed width lets the esds lengths be plain constants, whatever the value.
    return PutU8(b, 0x80 | ((v >> 21) & 0x7F)) + PutU8(b, 0x80 | ((v >> 14) & 0x7F)) + PutU8(b, 0x80 | ((v >> 7) & 0x7F)) +
           PutU8(b, v & 0x7F);
}

// Takes the byte after the 00 00 01 prefix and tells whether it opens MPEG-4 header data. The
// picture code 0xB6 is deliberately absent, since it marks where the headers end.
bool IsMpeg4ObjectCode(uint8_t c) {
    return c == 0x00 || c == 0x01 || c == 0x20 || c == 0xB0 || c == 0xB2 || c == 0xB3 || c == 0xB5;
}

}  // namespace

// ---- avcC ---------------------------------------------------------------------------------

CBox_avcC::CBox_avcC(uint32_t mode) : CBox(AVCC, mode) {
    std::memset(&m_Data, 0, sizeof m_Data);
    m_Data.configurate_version = 1;
    // Defaults for a stream without a usable SPS: Main profile (77), level 3.0 (30). Init replaces
    // them when it finds one.
    m_Data.AVCProfileIndition = 77;
    m_Data.profile_compatibility = 64;
    m_Data.AVCLevelIndition = 30;
    // Only the low byte is written. 0xFF is six reserved one bits plus the value 3, which means
    // four-byte NAL lengths in the samples.
    m_Data.lengthSizeMinusOne = 0xFFFFFFFFu;
}

int32_t CBox_avcC::Init(uint32_t, void* pData) {
    const Mp4_VideoInfo* info = static_cast<const Mp4_VideoInfo*>(pData);
    if (info != nullptr && info->pointer != nullptr) {
        const int32_t sps = CAvcConvert::getSPS(info->pointer, info->size, m_Data.sps_data, sizeof m_Data.sps_data);
        if (sps > 0) {
            m_Data.SPS_num = 1;
            m_Data.sps_length = static_cast<int16_t>(sps);
            // Byte 0 is the NAL header; profile, compatibility and level follow it. An SPS
            // starting 67 64 00 1F gives profile 100 and level 31. A shorter one is still stored,
            // but the defaults above stay.
            if (sps >= 4) {
                m_Data.AVCProfileIndition = m_Data.sps_data[1];
                m_Data.profile_compatibility = m_Data.sps_data[2];
                m_Data.AVCLevelIndition = m_Data.sps_data[3];
            }
        }
        const int32_t pps = CAvcConvert::getPPS(info->pointer, info->size, m_Data.pps_data, sizeof m_Data.pps_data);
        if (pps > 0) {
            m_Data.PPS_num = 1;
            m_Data.pps_length = static_cast<int16_t>(pps);
        }
    }
    m_bInited = true;
    Update();
    return 0;
}

void CBox_avcC::Update() {
    // The 11 fixed bytes are six up to the SPS count, two for the SPS length, one for the PPS
    // count and two for the PPS length. With a 20-byte SPS and a 4-byte PPS the payload is 35
    // bytes. Missing sets have length 0, but their length fields are still written.
    m_nDataLen = 11 + static_cast<uint32_t>(m_Data.sps_length) + static_cast<uint32_t>(m_Data.pps_length);
    CBox::Update();
}

int32_t CBox_avcC::WriteData(CDynamicBuffer* b) {
    int32_t n = PutU8(b, m_Data.configurate_version) + PutU8(b, m_Data.AVCProfileIndition) +
                PutU8(b, m_Data.profile_compatibility) + PutU8(b, m_Data.AVCLevelIndition) +
                PutU8(b, m_Data.lengthSizeMinusOne & 0xFF) + PutU8(b, 0xE0 | m_Data.SPS_num);
    n += PutU16(b, static_cast<uint16_t>(m_Data.sps_length)) + PutBytes(b, m_Data.sps_data, static_cast<uint16_t>(m_Data.sps_length));
    n += PutU8(b, m_Data.PPS_num);
    n += PutU16(b, static_cast<uint16_t>(m_Data.pps_length)) + PutBytes(b, m_Data.pps_data, static_cast<uint16_t>(m_Data.pps_length));
    return n;
}

// ---- hvcC ---------------------------------------------------------------------------------

CBox_hvcC::CBox_hvcC(uint32_t mode) : CBox(HVCC, mode) {
    std::memset(&m_Data, 0, sizeof m_Data);
    m_Data.configuration_version = 1;
    // These start values carry the reserved one bits that share a field with the real value,
    // because WriteData emits the fields unmasked. 0xFD, for instance, is six reserved bits plus
    // chroma format 1 (4:2:0).
    m_Data.min_spatial_segmentation_idc = 0xF000;
    m_Data.parallelismType = 0xFC;
    m_Data.chromaFormat = 0xFD;
    m_Data.bitDepthLumaMinus8 = 0xF8;
    m_Data.bitDepthChromaMinus8 = 0xF8;
    // Binary 00 001 1 11: frame rate constancy unspecified, one temporal layer, nested, four-byte
    // NAL lengths.
    m_Data.rate_layers_nested_length = 0x0F;
    m_Data.completeness_NAL_type_vps = 32;
    m_Data.completeness_NAL_type_sps = 33;
    m_Data.completeness_NAL_type_pps = 34;
}

int32_t CBox_hvcC::Init(uint32_t, void* pData) {
    const Mp4_VideoInfo* info = static_cast<const Mp4_VideoInfo*>(pData);
    if (info != nullptr && info->pointer != nullptr) {
        const int32_t vps = CHvcConvert::getVPS(info->pointer, info->size, m_Data.vps_data, sizeof m_Data.vps_data);
        if (vps > 0) {
            m_Data.vps_num = 1;
            // Counts the arrays WriteData will emit, one per parameter set found. It is added to
            // and not reset, so Init has to run once per box.
            ++m_Data.numOfArrays;
            m_Data.vps_total_length = static_cast<uint16_t>(vps);
        }
        const int32_t sps = CHvcConvert::getSPS(info->pointer, info->size, m_Data.sps_data, sizeof m_Data.sps_data);
        if (sps > 0) {
            m_Data.sps_num = 1;
            ++m_Data.numOfArrays;
            m_Data.sps_total_length = static_cast<uint16_t>(sps);
            (void)CH265ESParser::parseSPSForHvcC(m_Data.sps_data + 2, sps - 2, m_Data);
        }
        const int32_t pps = CHvcConvert::getPPS(info->pointer, info->size, m_Data.pps_data, sizeof m_Data.pps_data);
        if (pps > 0) {
            m_Data.pps_num = 1;
            ++m_Data.numOfArrays;
            m_Data.pps_total_length = static_cast<uint16_t>(pps);
        }
    }
    m_bInited = true;
    Update();
    return 0;
}

void CBox_hvcC::Update() {
    // 23 bytes run from the version to the array count. Each set present adds one type byte, a
    // two-byte count and its stored data, so a 26-byte VPS block adds 29.
    m_nDataLen = 23;
    if (m_Data.vps_num != 0) m_nDataLen += 3 + m_Data.vps_total_length;
    if (m_Data.sps_num != 0) m_nDataLen += 3 + m_Data.sps_total_length;
    if (m_Data.pps_num != 0) m_nDataLen += 3 + m_Data.pps_total_length;
    CBox::Update();
}

int32_t CBox_hvcC::WriteData(CDynamicBuffer* b) {
    int32_t n = PutU8(b, m_Data.configuration_version) + PutU8(b, m_Data.general_profile_flag) +
                PutU32(b, m_Data.general_profile_compatibility_flags);
    for (int32_t i = 0; i < 3; ++i) n += PutU16(b, m_Data.general_constraint_indicator_flags[i]);
    n += PutU8(b, m_Data.general_level_idc) + PutU16(b, m_Data.min_spatial_segmentation_idc) +
         PutU8(b, m_Data.parallelismType) + PutU8(b, m_Data.chromaFormat) + PutU8(b, m_Data.bitDepthLumaMinus8) +
         PutU8(b, m_Data.bitDepthChromaMinus8) + PutU16(b, m_Data.avgFrameRate) +
         PutU8(b, m_Data.rate_layers_nested_length) + PutU8(b, m_Data.numOfArrays);
    struct Arr {
        uint8_t type;
        uint16_t num;
        const uint8_t* data;
        uint16_t len;
    };
    const Arr arrays[3] = {
        {m_Data.completeness_NAL_type_vps, m_Data.vps_num, m_Data.vps_data, m_Data.vps_total_length},
        {m_Data.completeness_NAL_type_sps, m_Data.sps_num, m_Data.sps_data, m_Data.sps_total_length},
        {m_Data.completeness_NAL_type_pps, m_Data.pps_num, m_Data.pps_data, m_Data.pps_total_length}};
    for (const Arr& a : arrays) {
        // An absent set is left out entirely, matching both numOfArrays and the length from
        // Update.
        if (a.num == 0) continue;
        // No NAL length is written between the count and the data, so whatever precedes the NAL
        // unit must already be in the stored block.
        n += PutU8(b, a.type) + PutU16(b, a.num) + PutBytes(b, a.data, a.len);
    }
    return n;
}

// ---- esds ---------------------------------------------------------------------------------

CBox_esds::CBox_esds(uint32_t mode) : CBox(ESDS, mode) { std::memset(&m_Data, 0, sizeof m_Data); }

int32_t CBox_esds::Init(uint32_t nType, void* pData) {
    // The object type codes are those of MPEG-4 Systems: 0x20 for MPEG-4 video, 0x40 for AAC, 0x69
    // for MPEG-2 layer audio. The stream type holds the kind in its upper six bits and a reserved
    // 1 in the lowest: video is 4, giving 0x11, and audio is 5, giving 0x15.
    if (nType == MP4_VIDEO_TRAK) {
        const Mp4_VideoInfo* info = static_cast<const Mp4_VideoInfo*>(pData);
        m_Data.track_id = 1;
        m_Data.object_type = 0x20;
        m_Data.stream_type = 0x11;
        // Kept because InputData looks for headers only when this says MPEG-4.
        m_Data.encode_type = static_cast<uint8_t>(info != nullptr ? info->encode_type : uint32_t{BL_ENCODE_VIDEO_MPEG4});
    } else if (nType == MP4_AUDIO_TRAK && pData != nullptr) {
        const Mp4_AudioInfo* info = static_cast<const Mp4_AudioInfo*>(pData);
        m_Data.track_id = 2;
        m_Data.stream_type = 0x15;
        m_Data.encode_type = static_cast<uint8_t>(info->encode_type);
        m_Data.avg_bitrate = info->sample_rate * info->channels * info->bit_per_sample;
        if (info->encode_type == BL_ENCODE_AUDIO_AAC) {
            m_Data.object_type = 0x40;
            for (uint32_t i = 0; i < 13; ++i) {
                if (kAacRates[i] != info->sample_rate) continue;
                // Two-byte AudioSpecificConfig: five bits object type 2 (AAC LC), four bits rate
                // index, four bits channels. 44100 Hz stereo has index 4 and gives 12 10; 48000 Hz
                // stereo has index 3, whose low bit moves into the second byte, and gives 11 90. A
                // rate outside the table sets no configuration here.
                m_Data.decoderConfig[0] = static_cast<uint8_t>(0x10 | (i >> 1));
                m_Data.decoderConfig[1] = static_cast<uint8_t>(((i & 1) << 7) | ((info->channels & 15) << 3));
                m_Data.decoderConfigLen = 2;
                break;
            }
        } else {
            m_Data.object_type = 0x69;
        }
    }
    m_bInited = true;
    Update();
    return 0;
}

// Finds the decoder headers in a frame: from the first start code that opens header data up to the
// first picture code (0xB6) after it. Headers at offset 0 with the picture at 45 give start 0 and
// length 45. Without a picture code the answer is still true, but with length 0; with no header
// code it is false and the outputs are untouched.
bool CBox_esds::FindMpeg4Config(const uint8_t* p, uint32_t n, uint32_t* start, uint32_t* len) {
    if (p == nullptr) return false;
    uint64_t s = UINT64_MAX;
    // The bound makes sure p[i + 3] can be read, and the 64-bit sum cannot wrap for an index near
    // the 32-bit maximum.
    for (uint32_t i = NextCode(p, n, 0); uint64_t(i) + 4 <= n; i = NextCode(p, n, i + 1)) {
        if (IsMpeg4ObjectCode(p[i + 3])) {
            s = i;
            break;
        }
    }
    if (s == UINT64_MAX) return false;
    uint64_t e = s;  // no VOP start code: length 0
    for (uint32_t i = NextCode(p, n, s); uint64_t(i) + 4 <= n; i = NextCode(p, n, i + 1)) {
        if (p[i + 3] == 0xB6) {
            e = i;
            break;
        }
    }
    *start = static_cast<uint32_t>(s);
    *len = static_cast<uint32_t>(e - s);
    return true;
}

int32_t CBox_esds::InputData(uint32_t, void* pData) {
    const Mp4_FrameData* s = static_cast<const Mp4_FrameData*>(pData);
    if (s == nullptr || m_Data.encode_type != BL_ENCODE_VIDEO_MPEG4 || s->framesubtype != BL_FRAME_SUB_TYPE_I) return 0;
    uint32_t start = 0, len = 0;
    if (!FindMpeg4Config(s->pointer, s->size, &start, &len)) return 0;
    // Headers that do not fit the field are not taken (the writer refuses such frames).
    if (len > kMaxConfig) return 3;
    if (len != 0) std::memcpy(m_Data.decoderConfig, s->pointer + start, len);
    m_Data.decoderConfigLen = static_cast<int32_t>(len);
    // The length may have changed, and the enclosing boxes must recompute theirs after this one.
    Update();
    return 0;
}

void CBox_esds::Update() {
    // Without a configuration: 4 version and flag bytes, 8 for the start of the ES descriptor, 18
    // for the decoder descriptor and 6 for the sync layer descriptor, 36 in all. A configuration
    // adds a tag and a four-byte size, hence 41 plus its length.
    m_nDataLen = m_Data.decoderConfigLen > 0 ? 41 + static_cast<uint32_t>(m_Data.decoderConfigLen) : 36;
    CBox::Update();
}

int32_t CBox_esds::WriteData(CDynamicBuffer* b) {
    const uint32_t dsi = m_Data.decoderConfigLen > 0 ? static_cast<uint32_t>(m_Data.decoderConfigLen) : 0;
    // Descriptor sizes exclude their own tag and size bytes. The decoder descriptor has 13 bytes
    // of fields, plus 5 and the configuration if there is one. With a two-byte AAC configuration
    // it is 20, and the enclosing ES descriptor is 34.
    const uint32_t dcd = dsi > 0 ? dsi + 18 : 13;
    int32_t n = PutU32(b, 0);
    // The 14 are three bytes of id and flags, five for the decoder descriptor's tag and size, and
    // six for the closing descriptor.
    n += PutU8(b, 0x03) + PutDescrSize(b, dcd + 14) + PutU16(b, m_Data.track_id) + PutU8(b, 0x10);
    // The 11 zeros fill the buffer size (3 bytes) and the maximum and average bitrates (4 each).
    n += PutU8(b, 0x04) + PutDescrSize(b, dcd) + PutU8(b, m_Data.object_type) + PutU8(b, m_Data.stream_type) + PutZeros(b, 11);
    if (dsi > 0) n += PutU8(b, 0x05) + PutDescrSize(b, dsi) + PutBytes(b, m_Data.decoderConfig, dsi);
    n += PutU8(b, 0x06) + PutDescrSize(b, 1) + PutU8(b, 2);
    return n;
}

// ---- frma, wave, mp4a -----------------------------------------------------------------------

CBox_frma::CBox_frma(uint32_t mode) : CBox(FRMA, mode) {
    m_nDataLen = 4;
    CBox::Update();
}

int32_t CBox_frma::WriteData(CDynamicBuffer* b) { return PutCode(b, "mp4a"); }

CBox_wave::CBox_wave(uint32_t mode) : CBox(WAVE, mode) {}

CBox_wave::~CBox_wave() {
    delete m_pFrma;
    delete m_pMp4a;
    delete m_pEsds;
}

int32_t CBox_wave::Init(uint32_t nType, void* pData) {
    if (m_pFrma == nullptr) m_pFrma = new (std::nothrow) CBox_frma(BoxMode_Mp4);
    // The Empty mode ends the nesting: a MOV mp4a entry owns a wave box, and this inner mp4a
    // creates no children of its own.
    if (m_pMp4a == nullptr) m_pMp4a = new (std::nothrow) CBox_mp4a(BoxMode_Empty);
    if (m_pEsds == nullptr) m_pEsds = new (std::nothrow) CBox_esds(BoxMode_Mp4);
    if (m_pMp4a != nullptr) m_pMp4a->Init(nType, pData);
    if (m_pEsds != nullptr) m_pEsds->Init(nType, pData);
    m_bInited = true;
    Update();
    return 0;
}

void CBox_wave::Update() {
    UpdateOf(m_pFrma);
    UpdateOf(m_pMp4a);
    UpdateOf(m_pEsds);
    // A child that could not be allocated counts as 0 here and writes nothing, so size and content
    // still agree.
    m_nDataLen = SizeOf(m_pFrma) + SizeOf(m_pMp4a) + SizeOf(m_pEsds);
    CBox::Update();
}

int32_t CBox_wave::WriteData(CDynamicBuffer* b) { return WriteOf(m_pFrma, b) + WriteOf(m_pMp4a, b) + WriteOf(m_pEsds, b); }

CBox_mp4a::CBox_mp4a(uint32_t mode) : CBox(MP4A, mode) {
    std::memset(&m_Data, 0, sizeof m_Data);
    m_Data.m_Refindex = 1;
    m_Data.channnelcount = 2;
    m_Data.samplesize = 16;
    if (mode == BoxMode_Empty) {
        // Inside wave the box is a placeholder with four zero bytes as payload, 12 bytes with its
        // header.
        m_nDataLen = 4;
    } else if (IsMovMode(mode)) {
        m_pWave = new (std::nothrow) CBox_wave(mode);
        m_nDataLen = 44;
    } else {
        m_pEsds = new (std::nothrow) CBox_esds(mode);
        m_nDataLen = 28;
    }
    CBox::Update();
}

CBox_mp4a::~CBox_mp4a() {
    delete m_pEsds;
    delete m_pWave;
}

int32_t CBox_mp4a::Init(uint32_t nType, void* pData) {
    const Mp4_AudioInfo* info = static_cast<const Mp4_AudioInfo*>(pData);
    if (info != nullptr) {
        m_Data.channnelcount = static_cast<uint16_t>(info->channels);
        m_Data.samplesize = static_cast<uint16_t>(info->bit_per_sample);
        m_Data.samplerate = static_cast<uint16_t>(info->sample_rate);
    }
    if (m_nMode != BoxMode_Empty) {
        if (m_pEsds != nullptr) m_pEsds->Init(nType, pData);
        if (m_pWave != nullptr) m_pWave->Init(nType, pData);
    }
    m_bInited = true;
    Update();
    return 0;
}

void CBox_mp4a::Update() {
    if (m_nMode == BoxMode_Empty) {
        m_nDataLen = 4;
    } else if (IsMovMode(m_nMode)) {
        UpdateOf(m_pWave);
        // 28 bytes of basic sound entry, and for MOV another 16 for the four version 1 fields. The
        // MOV form holds its esds inside wave, the MP4 form directly.
        m_nDataLen = 44 + SizeOf(m_pWave);
    } else {
        UpdateOf(m_pEsds);
        m_nDataLen = 28 + SizeOf(m_pEsds);
    }
    CBox::Update();
}

int32_t CBox_mp4a::WriteData(CDynamicBuffer* b) {
    if (m_nMode == BoxMode_Empty) return PutU32(b, 0);
    const bool mov = IsMovMode(m_nMode);
    // Six reserved bytes and data reference index 1 come first. The next field is the sound entry
    // version: 1 for MOV, which announces the four extra fields below, otherwise 0.
    int32_t n = PutZeros(b, 6) + PutU16(b, 1) + PutU16(b, mov ? 1 : 0) + PutU16(b, 0) + PutU32(b, 0) +
                PutU16(b, m_Data.channnelcount) + PutU16(b, m_Data.samplesize) + PutU16(b, mov ? 0xFFFE : 0) +
                PutU16(b, 0) + PutU32(b, static_cast<uint32_t>(m_Data.samplerate) << 16);
    if (mov) {
        // In order: samples per packet (1024, one AAC frame), bytes per packet, bytes per frame,
        // and bytes per sample.
        n += PutU32(b, 1024) + PutU32(b, 0) + PutU32(b, 0) + PutU32(b, 2);
        n += WriteOf(m_pWave, b);
    } else {
        n += WriteOf(m_pEsds, b);
    }
    return n;
}

// ---- alaw, sowt ---------------------------------------------------------------------------

CBox_pcmAudio::CBox_pcmAudio(eBoxType type, uint32_t mode) : CBox(type, mode) {
    std::memset(&m_Data, 0, sizeof m_Data);
    m_Data.m_Refindex = 1;
    m_Data.channnelcount = 1;
    m_Data.samplesize = 16;
    // The same 28 bytes as the MP4 form of mp4a. There is no child box, so the inherited Update
    // suffices and the length stays constant.
    m_nDataLen = 28;
    CBox::Update();
}

int32_t CBox_pcmAudio::Init(uint32_t, void* pData) {
    const Mp4_AudioInfo* info = static_cast<const Mp4_AudioInfo*>(pData);
    if (info != nullptr) {
        m_Data.channnelcount = static_cast<uint16_t>(info->channels);
        m_Data.samplesize = static_cast<uint16_t>(info->bit_per_sample);
        m_Data.samplerate = static_cast<uint16_t>(info->sample_rate);
    }
    m_bInited = true;
    Update();
    return 0;
}

int32_t CBox_pcmAudio::WriteData(CDynamicBuffer* b) {
    return PutZeros(b, 6) + PutU16(b, 1) + PutU16(b, 0) + PutU16(b, 0) + PutU32(b, 0) + PutU16(b, m_Data.channnelcount) +
           PutU16(b, m_Data.samplesize) + PutU16(b, 0) + PutU16(b, 0) + PutU32(b, static_cast<uint32_t>(m_Data.samplerate) << 16);
}

// ---- visual entries -----------------------------------------------------------------------

CBox_visual::CBox_visual(eBoxType type, uint32_t mode) : CBox(type, mode) {
    std::memset(&m_Data, 0, sizeof m_Data);
    m_Data.m_Refindex = 1;
    // 72 dpi in 16.16 fixed point.
    m_Data.horizresolution = 0x00480000;
    m_Data.veritresolution = 0x00480000;
    m_Data.frame_count = 1;
    m_Data.depth = 0x0018;
    m_Data.pre_defined2 = 0xFFFF;
    // At most one of these conditions holds. Other entry types keep a null configuration, which
    // the helpers treat as size 0.
    if (type == AVC1) m_pConfig = new (std::nothrow) CBox_avcC(mode);
    if (type == HEV1) m_pConfig = new (std::nothrow) CBox_hvcC(mode);
    if (type == MP4V) m_pConfig = new (std::nothrow) CBox_esds(mode);
    m_nDataLen = type == KVAV ? 77 : 78;
    CBox::Update();
}

CBox_visual::~CBox_visual() { delete m_pConfig; }

int32_t CBox_visual::Init(uint32_t, void* pData) {
    const Mp4_VideoInfo* info = static_cast<const Mp4_VideoInfo*>(pData);
    // KVAV entries keep width and height at 0, even when video info is given.
    if (info != nullptr && m_atom.Type() != KVAV) {
        m_Data.width = static_cast<uint16_t>(info->width);
        m_Data.height = static_cast<uint16_t>(info->heigth);
    }
    if (m_pConfig != nullptr) m_pConfig->Init(MP4_VIDEO_TRAK, pData);
    m_bInited = true;
    Update();
    return 0;
}

int32_t CBox_visual::InputData(uint32_t nType, void* pData) {
    if (m_atom.Type() != MP4V || m_pConfig == nullptr) return 0;
    const int32_t r = m_pConfig->InputData(nType, pData);
    // New headers can change the size of the nested esds, so this entry's length is recomputed at
    // once. The stsd above is not, and needs its own Update before writing.
    Update();
    return r;
}

void CBox_visual::Update() {
    UpdateOf(m_pConfig);
    // The fixed part is 76 bytes plus the last field, which is one byte for KVAV and two for the
    // rest. WriteData makes the same distinction.
    m_nDataLen = (m_atom.Type() == KVAV ? 77 : 78) + SizeOf(m_pConfig);
    CBox::Update();
}

int32_t CBox_visual::WriteData(CDynamicBuffer* b) {
    int32_t n = PutZeros(b, 6) + PutU16(b, 1) + PutZeros(b, 16) + PutU16(b, m_Data.width) + PutU16(b, m_Data.height) +
                PutU32(b, m_Data.horizresolution) + PutU32(b, m_Data.veritresolution) + PutU32(b, 0) +
                PutU16(b, m_Data.frame_count) + PutZeros(b, 32) + PutU16(b, m_Data.depth);
    n += m_atom.Type() == KVAV ? PutU8(b, 0xFF) : PutU16(b, m_Data.pre_defined2);
    return n + WriteOf(m_pConfig, b);
}

// ---- stsd ---------------------------------------------------------------------------------

CBox_stsd::CBox_stsd(uint32_t mode) : CBox(STSD, mode) {
    m_nDataLen = 8;
    CBox::Update();
}

CBox_stsd::~CBox_stsd() { delete m_pEntry; }

int32_t CBox_stsd::Init(uint32_t nType, void* pData) {
    // A second Init is ignored once an entry exists, which also protects the counters and buffers
    // of its configuration. If no entry was created before, Init tries again.
    if (m_pEntry != nullptr) return 0;
    m_nType = nType;
    if (nType == MP4_VIDEO_TRAK && pData != nullptr) {
        const uint32_t codec = static_cast<const Mp4_VideoInfo*>(pData)->encode_type;
        switch (codec) {
        case BL_ENCODE_VIDEO_MPEG4: m_pEntry = new (std::nothrow) CBox_mp4v(m_nMode); m_nEncodeType = 1; break;
        case BL_ENCODE_VIDEO_HI_H264:
        case BL_ENCODE_VIDEO_KV_H264: m_pEntry = new (std::nothrow) CBox_avc1(m_nMode); m_nEncodeType = 4; break;
        case BL_ENCODE_VIDEO_JPEG: m_pEntry = new (std::nothrow) CBox_jpeg(m_nMode); m_nEncodeType = 3; break;
        case BL_ENCODE_VIDEO_MPEG2: m_pEntry = new (std::nothrow) CBox_mpeg2(m_nMode); m_nEncodeType = 9; break;
        case BL_ENCODE_VIDEO_KV_H265: m_pEntry = new (std::nothrow) CBox_hev1(m_nMode); m_nEncodeType = 12; break;
        // An unknown codec leaves no entry: the box is then written with entry count 0 and a size
        // of 16 bytes.
        default: break;
        }
    } else if (nType == MP4_AUDIO_TRAK && pData != nullptr) {
        const uint32_t codec = static_cast<const Mp4_AudioInfo*>(pData)->encode_type;
        switch (codec) {
        case BL_ENCODE_AUDIO_G711A: m_pEntry = new (std::nothrow) CBox_alaw(m_nMode); break;
        case BL_ENCODE_AUDIO_PCM16: m_pEntry = new (std::nothrow) CBox_sowt(m_nMode); break;
        case BL_ENCODE_AUDIO_AAC:
        case BL_ENCODE_AUDIO_MP2: m_pEntry = new (std::nothrow) CBox_mp4a(m_nMode); break;
        default: break;
        }
        if (m_pEntry != nullptr) m_nEncodeType = codec;
    } else if (nType == MP4_EXT_TRAK) {
        m_pEntry = new (std::nothrow) CBox_kvav(BoxMode_Mp4);
        m_nEncodeType = 0;
    }
    if (m_pEntry != nullptr) {
        // Extension tracks get null because their data is not a Mp4_VideoInfo, which the visual
        // entry would take it for.
        m_pEntry->Init(nType, nType == MP4_EXT_TRAK ? nullptr : pData);
        m_nEntryCount = 1;
    }
    m_bInited = true;
    Update();
    return 0;
}

int32_t CBox_stsd::InputData(uint32_t nType, void* pData) {
    // Only video samples can carry decoder headers, so those of other tracks stop here.
    if (m_pEntry == nullptr || nType != MP4_VIDEO_TRAK) return 0;
    return m_pEntry->InputData(nType, pData);
}

void CBox_stsd::Update() {
    UpdateOf(m_pEntry);
    // Version and flags plus the entry count make 8 bytes. The entry is updated first, because its
    // size is read here.
    m_nDataLen = 8 + SizeOf(m_pEntry);
    CBox::Update();
}

int32_t CBox_stsd::WriteData(CDynamicBuffer* b) {
    return PutU32(b, 0) + PutU32(b, m_nEntryCount) + WriteOf(m_pEntry, b);
}

} }  // namespace Kavro::Borlet
