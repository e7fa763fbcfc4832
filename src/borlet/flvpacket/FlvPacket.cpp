/*
 * Turns video and audio frames into FLV tags, assembled in one growing buffer and passed to
 * OutputData at a running file offset. Nothing is written until a key frame with complete
 * parameter sets arrives; that frame brings the file head, onMetaData and the sequence header in
 * front of its own tag, and audio before it is dropped. InputData checks a frame and hands it to
 * the video or audio path, which reserves room, puts the tags and flushes. Video and audio keep
 * separate clocks in milliseconds, audio being placed on the video time line when it starts.
 * CreateTailer ends the video sequence and writes the fixed-size front block again with the final
 * values.
 */
#include "flvpacket/FlvPacket.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "tool/AudioTool.h"
#include "tool/CodecConfig.h"

namespace Kavro { namespace Borlet {

namespace {

const uint32_t kOutBufferSize = 2097152;
const uint32_t kMaxDataSize = 0xFFFFFF;  // the tag's 24-bit data size
const uint32_t kFileHeadSize = 13;       // FLV header with PreviousTagSize0
const uint32_t kMetaDataSize = 268;      // onMetaData body, always the same size
const uint32_t kHeadBlockSize = kFileHeadSize + 11 + kMetaDataSize + 4;  // 296
const uint32_t kMaxSetSize = 0xFFFF;     // the records' 16-bit lengths

const uint8_t kTagAudio = 8;
const uint8_t kTagVideo = 9;
const uint8_t kTagScript = 18;

const BLVideoConstraint kVideoTable[4] = {{4, 0, 0, 0, {0}}, {2, 0, 0, 0, {0}}, {8, 0, 0, 0, {0}}, {12, 0, 0, 0, {0}}};
const BLAudioConstraint kAudioTable[3] = {{26, 0, 0, 0, 0, {0}}, {7, 11000, 8, 1, 0, {0}}, {16, 11000, 8, 1, 0, {0}}};
// The same codecs in the class interface's EncodeType numbering.
const BLVideoConstraint kVideoTableCpp[2] = {{2, 0, 0, 0, {0}}, {5, 0, 0, 0, {0}}};
const BLAudioConstraint kAudioTableCpp[3] = {{33, 0, 0, 0, 0, {0}}, {21, 11000, 8, 1, 0, {0}},
                                             {30, 11000, 8, 1, 0, {0}}};

bool IsKeyFrame(uint32_t sub) { return sub == 0 || sub == 18 || sub == 20; }

bool IsPcm(uint32_t codec) { return codec == BL_ENCODE_AUDIO_PCM || codec == BL_ENCODE_AUDIO_PCM16; }

// The rate bits of a PCM audio tag header; -1 for a rate the format cannot name.
int PcmRateBits(uint32_t rate) {
    // The match is exact: 11000 gives 0x04, while 11025 gives -1 and IsValid then refuses the PCM
    // frame.
    switch (rate) {
    case 5500: return 0x00;
    case 11000: return 0x04;
    case 22000: return 0x08;
    case 44000: return 0x0C;
    default: return -1;
    }
}

// Indexed by the 4-bit rate index of an ADTS header; the zeros are indexes without a rate, and
// with rate 0 the audio clock stands still.
const int kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                            16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// One key of onMetaData: its name (behind its 16-bit length).
uint32_t PutKey(uint8_t* p, const char* key) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(key));
    p[0] = static_cast<uint8_t>(n >> 8);
    p[1] = static_cast<uint8_t>(n);
    std::memcpy(p + 2, key, n);
    return n + 2;
}

}  // namespace

CFlvPacket::CFlvPacket(uint32_t nType, BLCreateParamInner* param)
    : CPackage(nType, param),
      m_pOutBuffer(nullptr),
      m_nBufferSize(0),
      m_nUsed(0),
      m_nFileOffset(0),
      m_bVideoFlag(0),
      m_bAudioFlag(0),
      m_bAacConfigSent(false),
      m_nVideoEncodeType(0),
      m_nVFrameNum(0),
      m_bTimed(false),
      m_nTimeBase(0),
      m_nLastRawTime(0),
      m_nUnwrapped(0),
      m_nLastVTime(0),
      m_nAnchorTime(0),
      m_nAnchorNum(0),
      m_nClockRate(0),
      m_bAudioStarted(false),
      m_nAudioStart(0),
      m_nAudioUnits(0),
      m_nAudioUnitsPerSec(0),
      m_nCurAudioChannel(0),
      m_dDuration(0),
      m_dWidth(0),
      m_dHeight(0),
      m_dFrameRate(0),
      m_dVCodecId(0),
      m_dSampleRate(0),
      m_dSampleSize(0),
      m_bChannel(0),
      m_dACodecId(0),
      m_dFileSize(0) {
    std::memset(m_hvcHead, 0, sizeof m_hvcHead);
    m_pOutBuffer = static_cast<uint8_t*>(func_malloc(static_cast<int32_t>(kOutBufferSize)));
    // After a failed allocation the size stays 0 and the first Reserve tries again.
    if (m_pOutBuffer != nullptr) m_nBufferSize = kOutBufferSize;
}

CFlvPacket::~CFlvPacket() {
    if (m_pOutBuffer != nullptr) func_free(m_pOutBuffer, static_cast<int32_t>(m_nBufferSize));
}

int32_t CFlvPacket::Init() { return BL_ERR_NOERR; }
int32_t CFlvPacket::Deinit() { return BL_ERR_NOERR; }
// Nothing can be written yet: the front block needs the codec, picture size and parameter sets of
// the first key frame.
int32_t CFlvPacket::CreateHeader(BLHeaderInfo*, uint32_t) { return BL_ERR_NOERR; }

bool CFlvPacket::IsValid(const BLFrameInfo* f) const {
    if (f == nullptr) return false;
    if (f->frame_type == BL_FRAME_TYPE_VIDEO)
        return f->frame_encode == 2 || f->frame_encode == 4 || f->frame_encode == 8 || f->frame_encode == 12;
    if (f->frame_type != BL_FRAME_TYPE_AUDIO) return false;
    switch (f->frame_encode) {
    case BL_ENCODE_AUDIO_G711A:
    case BL_ENCODE_AUDIO_G711U:
    case BL_ENCODE_AUDIO_AAC:
        return true;
    case BL_ENCODE_AUDIO_PCM:
    case BL_ENCODE_AUDIO_PCM16:
        // PCM is described by its tag header alone, so rate, sample size and channel count must
        // all be ones that header can express.
        return PcmRateBits(f->sample_rate) >= 0 && (f->bit_per_sample == 8 || f->bit_per_sample == 16) &&
               (f->channels == 1 || f->channels == 2);
    default:
        return false;
    }
}

int32_t CFlvPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideoTable, 4, kAudioTable, 3, table, count);
}

int32_t CFlvPacket::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideoTableCpp, 2, kAudioTableCpp, 3, table, count);
}

int32_t CFlvPacket::GetFileHeader(BLOutputData* out) {
    if (out == nullptr) return BL_ERR_PARAM_ERR;
    // The pointer leads into m_header and stays owned by this object. Before the first video tag
    // the answer is null with size 0.
    out->data_pointer = m_header.empty() ? nullptr : m_header.data();
    out->data_size = static_cast<int32_t>(m_header.size());
    out->offset_type = 0;
    out->offset_pos = 0;
    out->offset_pos64 = 0;
    return BL_ERR_NOERR;
}

int32_t CFlvPacket::InputData(BLFrameInfo* frame, uint32_t) {
    if (frame == nullptr || frame->frame_pointer == nullptr || frame->frame_size == 0) return BL_ERR_PARAM_ERR;
    if (frame->frame_type != BL_FRAME_TYPE_VIDEO && frame->frame_type != BL_FRAME_TYPE_AUDIO) return BL_ERR_PARAM_ERR;
    if (!IsValid(frame)) return BL_ERR_ENCODE_UNSUPPORT;
    // Drops whatever an earlier call left unflushed, so a frame starts at the front of the buffer.
    m_nUsed = 0;
    return frame->frame_type == BL_FRAME_TYPE_VIDEO ? InputVideoData(frame) : InputAudioData(frame);
}

// ---- output buffer -----------------------------------------------------------------------

bool CFlvPacket::Reserve(uint64_t extra) {
    // Makes room for extra bytes behind m_nUsed. The Put methods do not check bounds, so each tag
    // must be covered by a call here first. Growth at least doubles the buffer: a need of 3000000
    // with 2097152 in place gives 4194304. The cap is INT32_MAX because allocation and output take
    // signed 32-bit sizes.
    const uint64_t need = uint64_t(m_nUsed) + extra;
    if (need <= m_nBufferSize && m_pOutBuffer != nullptr) return true;
    if (need > INT32_MAX) return false;
    uint64_t size = std::max<uint64_t>(need, uint64_t(m_nBufferSize) * 2);
    if (size > INT32_MAX) size = INT32_MAX;
    uint8_t* p = static_cast<uint8_t*>(func_malloc(static_cast<int32_t>(size)));
    if (p == nullptr) return false;
    if (m_pOutBuffer != nullptr) {
        // Just the first m_nUsed bytes move to the new block, and pointers into the old one become
        // invalid; take pointers after reserving.
        if (m_nUsed != 0) std::memcpy(p, m_pOutBuffer, m_nUsed);
        func_free(m_pOutBuffer, static_cast<int32_t>(m_nBufferSize));
    }
    m_pOutBuffer = p;
    m_nBufferSize = static_cast<uint32_t>(size);
    return true;
}

// The Put methods write big-endian and rely on this cast to cut off higher bits: Put24(0x010203)
// passes the whole value on to Put16 and still yields 01 02 03.
void CFlvPacket::Put8(uint32_t v) { m_pOutBuffer[m_nUsed++] = static_cast<uint8_t>(v); }
void CFlvPacket::Put16(uint32_t v) {
    Put8(v >> 8);
    Put8(v);
}
void CFlvPacket::Put24(uint32_t v) {
    Put8(v >> 16);
    Put16(v);
}
void CFlvPacket::Put32(uint32_t v) {
    Put16(v >> 16);
    Put16(v);
}
void CFlvPacket::PutDouble(double v) {
    // The bit pattern is copied and written high half first, so 25.0 becomes 40 39 followed by six
    // zero bytes.
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Put32(static_cast<uint32_t>(bits >> 32));
    Put32(static_cast<uint32_t>(bits));
}
void CFlvPacket::PutBytes(const uint8_t* p, size_t n) {
    if (n == 0) return;
    std::memcpy(m_pOutBuffer + m_nUsed, p, n);
    m_nUsed += static_cast<uint32_t>(n);
}

// Tag head: type, data size, time (low 24 bits, then bits 24-31), stream id 0.
void CFlvPacket::PutTagHead(uint8_t type, uint32_t dataSize, uint64_t time) {
    // The time is cut to 32 bits and its top byte goes last: 0x01020304 is written as 02 03 04 01.
    const uint32_t t = static_cast<uint32_t>(time);
    Put8(type);
    Put24(dataSize);
    Put24(t & 0xFFFFFF);
    Put8(t >> 24);
    Put24(0);
}

// The size repeated behind a tag covers its 11-byte head as well as the data.
void CFlvPacket::PutTagEnd(uint32_t dataSize) { Put32(11 + dataSize); }

int32_t CFlvPacket::Flush() {
    int64_t written = 0;
    const int32_t r = OutputData(m_pOutBuffer, static_cast<int32_t>(m_nUsed), 0, static_cast<int64_t>(m_nFileOffset),
                                 nullptr, false, &written);
    // The offset advances by what OutputData reports as written, not by m_nUsed, and the file size
    // for onMetaData follows it. The buffer counts as empty afterwards whatever the result.
    m_nFileOffset += static_cast<uint64_t>(written);
    m_dFileSize = static_cast<double>(m_nFileOffset);
    m_nUsed = 0;
    return r;
}

// ---- header block --------------------------------------------------------------------

void CFlvPacket::PutFileHead() {
    // A stream's head is not rewritten by CreateTailer, so it announces audio and video (5) from
    // the start. Otherwise the first head carries 1, and the tail makes it 5 if an audio tag was
    // put meanwhile.
    const uint8_t flag = m_nType == BL_STREAM_TYPE_STREAM_FLV ? 5 : static_cast<uint8_t>(4 * m_bAudioFlag | m_bVideoFlag);
    Put8('F');
    Put8('L');
    Put8('V');
    Put8(1);
    Put8(flag);
    Put32(9);
    Put32(0);
}

void CFlvPacket::PutMetaData() {
    // The body must come to exactly kMetaDataSize, or the tag length is wrong and the tail's
    // rewrite would run into the sequence header. It adds up as 18 bytes up to the count, 195 for
    // the nine numbers, 10 for "stereo", 23 for "audiocodecid", 19 for "filesize" and 3 for the
    // end.
    PutTagHead(kTagScript, kMetaDataSize, 0);
    Put8(0x02);
    m_nUsed += PutKey(m_pOutBuffer + m_nUsed, "onMetaData");
    Put8(0x08);
    // The entry count: nine numbers from the table plus the three keys put one by one. A new key
    // changes this and kMetaDataSize.
    Put32(12);
    const struct {
        const char* key;
        double value;
    } numbers[] = {{"duration", m_dDuration},      {"width", m_dWidth},           {"height", m_dHeight},
                   {"videodatarate", 0},           {"framerate", m_dFrameRate},   {"videocodecid", m_dVCodecId},
                   {"audiodatarate", 0},           {"audiosamplerate", m_dSampleRate},
                   {"audiosamplesize", m_dSampleSize}};
    for (const auto& n : numbers) {
        m_nUsed += PutKey(m_pOutBuffer + m_nUsed, n.key);
        Put8(0x00);
        PutDouble(n.value);
    }
    m_nUsed += PutKey(m_pOutBuffer + m_nUsed, "stereo");
    Put8(0x01);
    Put8(m_bChannel);
    m_nUsed += PutKey(m_pOutBuffer + m_nUsed, "audiocodecid");
    Put8(0x00);
    PutDouble(m_dACodecId);
    m_nUsed += PutKey(m_pOutBuffer + m_nUsed, "filesize");
    Put8(0x00);
    PutDouble(m_dFileSize);
    Put24(9);  // object end
    PutTagEnd(kMetaDataSize);
}

// Data size of the sequence header tag, which is written before its body and so must match what
// the record methods put. H.264 has 5 tag bytes and 11 fixed record bytes; H.265 has 5, a 23-byte
// head and three arrays with 5 bytes in front of each unit.
uint32_t CFlvPacket::SequenceHeaderSize() const {
    const uint32_t sets = static_cast<uint32_t>(m_sps.size() + m_pps.size());
    if (m_nVideoEncodeType == BL_ENCODE_VIDEO_KV_H265) return 43 + sets + static_cast<uint32_t>(m_vps.size());
    return 16 + sets;
}

void CFlvPacket::PutAvcRecord() {
    Put8(1);
    // Profile, compatibility flags and level are the three bytes behind the SPS's NAL header; a
    // shorter SPS leaves zeros.
    Put8(m_sps.size() > 1 ? m_sps[1] : 0);
    Put8(m_sps.size() > 2 ? m_sps[2] : 0);
    Put8(m_sps.size() > 3 ? m_sps[3] : 0);
    Put8(0xFF);  // 4-byte NAL lengths
    // Three reserved bits set and a count of one SPS.
    Put8(0xE1);
    Put16(static_cast<uint32_t>(m_sps.size()));
    PutBytes(m_sps.data(), m_sps.size());
    Put8(1);
    Put16(static_cast<uint32_t>(m_pps.size()));
    PutBytes(m_pps.data(), m_pps.size());
}

void CFlvPacket::PutHvcRecord() {
    PutBytes(m_hvcHead, sizeof m_hvcHead);
    const struct {
        uint8_t type;
        const std::vector<uint8_t>* unit;
    } arrays[] = {{32, &m_vps}, {33, &m_sps}, {34, &m_pps}};
    for (const auto& a : arrays) {
        // An array is its NAL type, a 16-bit count of one, a 16-bit length and the unit; 32, 33
        // and 34 are VPS, SPS and PPS.
        Put8(a.type);
        Put16(1);
        Put16(static_cast<uint32_t>(a.unit->size()));
        PutBytes(a.unit->data(), a.unit->size());
    }
}

void CFlvPacket::PutSequenceHeader() {
    const uint32_t size = SequenceHeaderSize();
    const bool hevc = m_nVideoEncodeType == BL_ENCODE_VIDEO_KV_H265;
    PutTagHead(kTagVideo, size, 0);
    // The high half 1 means key frame, the low half is the codec: 7 for AVC, 12 for HEVC. The zero
    // byte behind it marks a sequence header rather than frame data.
    Put8(hevc ? 0x1C : 0x17);
    Put8(0);
    Put24(0);
    if (hevc)
        PutHvcRecord();
    else
        PutAvcRecord();
    PutTagEnd(size);
}

// The sets of the first key frame, without start codes: H.264 SPS and PPS, H.265 VPS,
// SPS and PPS. False while one is missing.
bool CFlvPacket::TakeParameterSets(const BLFrameInfo* f) {
    const bool hevc = f->frame_encode == BL_ENCODE_VIDEO_KV_H265;
    try {
        // Room for the largest set a record can describe plus the 2-byte length of the H.265
        // tools.
        std::vector<uint8_t> tmp(kMaxSetSize + 2);
        auto take = [&](int32_t (*get)(const uint8_t*, uint32_t, uint8_t*, uint32_t), std::vector<uint8_t>& out) {
            const int32_t n = get(f->frame_pointer, f->frame_size, tmp.data(), static_cast<uint32_t>(tmp.size()));
            const int32_t skip = hevc ? 2 : 0;  // the H.265 tools put the length in front
            // A result no longer than the prefix means the set was not found. Sets taken before a
            // failure stay in their members, but the next attempt assigns them anew.
            if (n <= skip) return false;
            out.assign(tmp.begin() + skip, tmp.begin() + n);
            return out.size() <= kMaxSetSize;
        };
        if (hevc) {
            if (!take(&CHvcConvert::getVPS, m_vps) || !take(&CHvcConvert::getSPS, m_sps) ||
                !take(&CHvcConvert::getPPS, m_pps))
                return false;
            _HVCDecoderConfig cfg;
            std::memset(&cfg, 0, sizeof cfg);
            cfg.configuration_version = 1;
            // The one bits in this value and the next two are the record's reserved bits, which
            // share their fields with the actual values.
            cfg.min_spatial_segmentation_idc = 0xF000;
            cfg.parallelismType = 0xFC;
            cfg.chromaFormat = 0xFC;
            // Bits 00 001 1 11: constant frame rate unknown, one temporal layer, nested, and NAL
            // lengths of 4 bytes, matching the lengths in the video tags.
            cfg.rate_layers_nested_length = 0x0F;
            (void)CH265ESParser::parseSPSForHvcDecoderConfig(m_sps.data(), static_cast<int32_t>(m_sps.size()), cfg);
            // Written out byte by byte, high byte first, so neither the struct's padding nor the
            // machine's byte order shows in the file.
            uint8_t* p = m_hvcHead;
            *p++ = cfg.configuration_version;
            *p++ = cfg.general_profile_flag;
            for (int s = 24; s >= 0; s -= 8) *p++ = static_cast<uint8_t>(cfg.general_profile_compatibility_flags >> s);
            for (uint16_t w : cfg.general_constraint_indicator_flags) {
                *p++ = static_cast<uint8_t>(w >> 8);
                *p++ = static_cast<uint8_t>(w);
            }
            *p++ = cfg.general_level_idc;
            *p++ = static_cast<uint8_t>(cfg.min_spatial_segmentation_idc >> 8);
            *p++ = static_cast<uint8_t>(cfg.min_spatial_segmentation_idc);
            *p++ = cfg.parallelismType;
            *p++ = cfg.chromaFormat;
            *p++ = cfg.bitDepthLumaMinus8;
            *p++ = cfg.bitDepthChromaMinus8;
            *p++ = static_cast<uint8_t>(cfg.avgFrameRate >> 8);
            *p++ = static_cast<uint8_t>(cfg.avgFrameRate);
            *p++ = cfg.rate_layers_nested_length;
            *p++ = 3;  // numOfArrays: VPS, SPS and PPS
            return true;
        }
        return take(&CAvcConvert::getSPS, m_sps) && take(&CAvcConvert::getPPS, m_pps);
    } catch (...) {
        // Running out of memory looks like a missing set: the frame is skipped and the next key
        // frame tries again.
        return false;
    }
}

// ---- video ---------------------------------------------------------------------------

uint64_t CFlvPacket::CounterClock(uint64_t frameNum) const {
    if (m_nClockRate == 0) return m_nAnchorTime;
    // Computed from the anchor instead of adding a rounded step per frame, so rounding errors do
    // not pile up: 30 fps gives 33, 66 and 100 ms, not 99.
    return m_nAnchorTime + (frameNum - m_nAnchorNum) * 1000 / m_nClockRate;
}

// The tag time of a video frame and its composition offset.
uint64_t CFlvPacket::VideoTime(const BLFrameInfo* f, int32_t* cts) {
    *cts = 0;
    // The small addend keeps a stored rate just below a whole number from being cut to the one
    // beneath.
    uint32_t used = static_cast<uint32_t>(m_dFrameRate + 0.1);
    m_oCalTime.CalcFrameRate(f->frame_rate, used);
    m_dFrameRate = used;
    // The fallback keeps m_nClockRate above zero, which the divisions here, in InputVideoData and
    // in CreateTailer depend on.
    const uint32_t rate = used != 0 ? used : 25;
    if (rate != m_nClockRate) {
        // Anchor the counter clock where the old rate leaves it: tags never move back.
        m_nAnchorTime = CounterClock(m_nVFrameNum);
        m_nAnchorNum = m_nVFrameNum;
        m_nClockRate = rate;
    }
    const bool hasTime = f->decode_time_valid == 1 || f->frame_time != 0;
    // The first frame decides for the whole file whether frame times or the counter set the clock;
    // in an untimed file later frame times are ignored.
    if (m_nVFrameNum == 0) m_bTimed = hasTime;
    if (!m_bTimed) return CounterClock(m_nVFrameNum);
    // A frame without a time in a timed file follows its predecessor by one frame length.
    if (!hasTime) return m_nLastVTime + 1000 / rate;

    const uint32_t raw = f->decode_time_valid == 1 ? f->decode_time : f->frame_time;
    if (m_nVFrameNum == 0) {
        m_nUnwrapped = raw;
        m_nTimeBase = raw;
    } else {
        // The signed 32-bit difference carries the time across a wrap: from 0xFFFFFFF0 to 0x10 is
        // 32 ms forward, and a small step back stays a small step back.
        m_nUnwrapped = static_cast<uint64_t>(static_cast<int64_t>(m_nUnwrapped) + static_cast<int32_t>(raw - m_nLastRawTime));
    }
    m_nLastRawTime = raw;
    if (f->decode_time_valid == 1) {
        int32_t d = static_cast<int32_t>(f->frame_time - f->decode_time);
        *cts = std::max(-0x800000, std::min(0x7FFFFF, d));
    }
    const int64_t rel = static_cast<int64_t>(m_nUnwrapped - m_nTimeBase);
    // A time behind the last tag, or before the first frame, repeats the last tag's time, so video
    // tags do not run backwards.
    return rel < static_cast<int64_t>(m_nLastVTime) ? m_nLastVTime : static_cast<uint64_t>(rel);
}

int32_t CFlvPacket::InputVideoData(BLFrameInfo* f) {
    // A file carries one video codec; frames of another are dropped without an error.
    if (m_nVideoEncodeType != 0 && f->frame_encode != m_nVideoEncodeType) return BL_ERR_NOERR;
    const bool key = IsKeyFrame(f->frame_sub_type);
    const bool first = m_bVideoFlag == 0;
    if (first) {
        if (!key) return BL_ERR_NOERR;
        m_nVideoEncodeType = f->frame_encode;
        if (!TakeParameterSets(f)) {
            // Forgetting the codec lets the next key frame start the file, even with a different
            // one.
            m_nVideoEncodeType = 0;
            return BL_ERR_NOERR;
        }
    }
    const bool hevc = m_nVideoEncodeType == BL_ENCODE_VIDEO_KV_H265;
    // Needs the codec and the sets stored just above, since SequenceHeaderSize depends on both.
    const uint64_t headLen = first ? kHeadBlockSize + 11 + SequenceHeaderSize() + 4 : 0;
    // Start codes of 3 bytes become 4-byte lengths: at most one more byte per 3.
    const uint64_t maxNal = uint64_t(f->frame_size) + f->frame_size / 3 + 8;
    if (!Reserve(headLen + 16 + maxNal + 4)) {
        if (first) m_nVideoEncodeType = 0;
        return headLen + 16 + maxNal + 4 > INT32_MAX ? BL_ERR_PARAM_ERR : BL_ERR_MEMORY_OUT;
    }
    // The units are converted straight into their final place, behind the front block, the 11-byte
    // tag head and 5 video bytes, which are filled in later. With an SPS of 20 bytes and a PPS of
    // 4, headLen is 296 + 11 + 40 + 4 = 351 and the units start at 367.
    uint8_t* nal = m_pOutBuffer + headLen + 16;
    const int32_t n = hevc ? CHvcConvert::H265ToHvc(f->frame_pointer, f->frame_size, nal, static_cast<uint32_t>(maxNal))
                           : CAvcConvert::H264ToAvc(f->frame_pointer, f->frame_size, nal, static_cast<uint32_t>(maxNal));
    // The converted units and the 5 video bytes must fit the tag's 24-bit size. On failure
    // m_bVideoFlag is still 0, so a first frame leaves the file unstarted.
    if (n <= 0 || uint64_t(n) + 5 > kMaxDataSize) {
        if (first) m_nVideoEncodeType = 0;
        return n <= 0 ? BL_ERR_NOERR : BL_ERR_PARAM_ERR;
    }

    if (first) {
        // Set before PutFileHead, which reads the flag.
        m_bVideoFlag = 1;
        m_dVCodecId = hevc ? 12 : 7;
        m_dWidth = f->width;
        m_dHeight = f->heigth;
        PutFileHead();
        PutMetaData();
        PutSequenceHeader();
        try {
            // Keeps the front block and the sequence header for GetFileHeader, as the buffer is
            // reused with the next frame.
            m_header.assign(m_pOutBuffer, m_pOutBuffer + m_nUsed);
        } catch (...) {
            m_header.clear();  // GetFileHeader then hands out nothing
        }
    }
    int32_t cts = 0;
    // Advances the clock state, so it is called once per tag, after the last check that could drop
    // the frame and before m_nVFrameNum goes up.
    const uint64_t time = VideoTime(f, &cts);
    const uint32_t dataSize = static_cast<uint32_t>(n) + 5;
    PutTagHead(kTagVideo, dataSize, time);
    Put8(hevc ? (key ? 0x1C : 0x2C) : (key ? 0x17 : 0x27));
    Put8(1);
    // A negative offset goes out as 24-bit two's complement: -40 becomes 0xFFFFD8.
    Put24(static_cast<uint32_t>(cts) & 0xFFFFFF);
    // Steps over the units already lying here; the heads put before them end exactly where they
    // begin.
    m_nUsed += static_cast<uint32_t>(n);
    PutTagEnd(dataSize);
    m_nLastVTime = time;
    ++m_nVFrameNum;
    const int32_t r = Flush();
    m_dDuration = static_cast<double>(m_nLastVTime + 1000 / m_nClockRate) / 1000.0;
    return r;
}

// ---- audio ---------------------------------------------------------------------------

// The audio clock starts at the first frame's own time on the video time line when both
// carry times, else at 0.
void CFlvPacket::StartAudio(const BLFrameInfo* f) {
    m_bAudioStarted = true;
    m_nCurAudioChannel = f->channel_id;
    m_nAudioStart = 0;
    if (m_bTimed && f->frame_time != 0) {
        // The signed distance to the last video time places the audio: with base 5000, last video
        // time 5200 and an audio time of 5180, it starts at 180 ms. A start before the first video
        // frame becomes 0.
        const int64_t t = static_cast<int64_t>(m_nUnwrapped) + static_cast<int32_t>(f->frame_time - m_nLastRawTime) -
                          static_cast<int64_t>(m_nTimeBase);
        m_nAudioStart = t > 0 ? static_cast<uint64_t>(t) : 0;
    }
}

uint64_t CFlvPacket::AudioTime() const {
    if (m_nAudioUnitsPerSec == 0) return m_nAudioStart;
    // Derived from the total of the run, so rounding does not build up. At 8000 units per second,
    // 320 units make 40 ms.
    return m_nAudioStart + m_nAudioUnits * 1000 / m_nAudioUnitsPerSec;
}

// Moves the clock by units written at unitsPerSec; a change of rate starts a new run
// where the old one ends.
void CFlvPacket::AdvanceAudio(uint64_t units, uint64_t unitsPerSec) {
    if (unitsPerSec != m_nAudioUnitsPerSec) {
        // The old run's end has to be taken before its units and rate are replaced. Calling with 0
        // units just switches the rate, which callers do before they read the tag time.
        m_nAudioStart = AudioTime();
        m_nAudioUnits = 0;
        m_nAudioUnitsPerSec = unitsPerSec;
    }
    m_nAudioUnits += units;
}

int32_t CFlvPacket::InputAudioData(BLFrameInfo* f) {
    if (m_bVideoFlag == 0) return BL_ERR_NOERR;
    if (!m_bAudioStarted) StartAudio(f);
    // The channel of the first audio frame is the one written; frames of other channels are
    // dropped without an error.
    if (f->channel_id != m_nCurAudioChannel) return BL_ERR_NOERR;
    const uint32_t codec = f->frame_encode;
    m_dSampleRate = f->sample_rate;
    m_dSampleSize = f->bit_per_sample;
    uint8_t head;
    if (codec == BL_ENCODE_AUDIO_AAC) {
        m_dACodecId = 10;
        // Other channel counts leave the stereo flag as it was.
        if (f->channels == 1) m_bChannel = 0;
        if (f->channels == 2) m_bChannel = 1;
        // 0xAF is format 10 with the 44 kHz, 16-bit and stereo bits set; 0xAD clears the sample
        // size bit.
        return InputAacData(f, f->bit_per_sample == 8 ? 0xAD : 0xAF);
    }
    uint64_t unitsPerSec = uint64_t(f->sample_rate) * f->channels;
    if (IsPcm(codec)) {
        m_dACodecId = 3;
        head = static_cast<uint8_t>(0x30 | PcmRateBits(f->sample_rate));
        if (f->bit_per_sample == 16) head |= 0x02;
        m_bChannel = f->channels == 2 ? 1 : 0;
        if (f->channels == 2) head |= 0x01;
        // The units are bytes, so 16-bit samples double the rate: 44000 Hz stereo gives 176000 per
        // second, and 17600 bytes last 100 ms.
        unitsPerSec *= f->bit_per_sample / 8;
    } else {
        m_dACodecId = codec == BL_ENCODE_AUDIO_G711A ? 7 : 8;
        head = codec == BL_ENCODE_AUDIO_G711A ? 0x70 : 0x80;
    }
    if (uint64_t(f->frame_size) + 1 > kMaxDataSize) return BL_ERR_PARAM_ERR;
    // The tag head (11), the audio header byte and the closing size (4).
    if (!Reserve(uint64_t(f->frame_size) + 16)) return BL_ERR_MEMORY_OUT;
    m_bAudioFlag = 1;
    AdvanceAudio(0, unitsPerSec);
    const uint32_t dataSize = f->frame_size + 1;
    PutTagHead(kTagAudio, dataSize, AudioTime());
    Put8(head);
    PutBytes(f->frame_pointer, f->frame_size);
    PutTagEnd(dataSize);
    // After the tag, so the tag carries the time at which its samples begin.
    AdvanceAudio(f->frame_size, unitsPerSec);
    return Flush();
}

// One tag per ADTS frame, its header (7 bytes, 9 with CRC) dropped; the first frame brings
// the AudioSpecificConfig in front.
int32_t CFlvPacket::InputAacData(BLFrameInfo* f, uint8_t head) {
    struct Piece {
        const uint8_t* p;
        int32_t len;
    };
    // A first pass finds the frames and sums the room they need; writing begins once that is
    // known, so input without a frame leaves the output untouched.
    std::vector<Piece> frames;
    uint64_t bytes = 0;
    try {
        int32_t at = 0;
        const int32_t size = static_cast<int32_t>(std::min<uint32_t>(f->frame_size, INT32_MAX));
        while (at < size) {
            uint8_t* start = nullptr;
            int32_t len = 0;
            const int32_t used = split_audio_frame(f->frame_pointer + at, size - at, BL_ENCODE_AUDIO_AAC, &start, &len);
            // Bytes the splitter cannot use end the search; frames found before them are still
            // written.
            if (used <= 0) break;
            // A cleared lowest bit in the second byte means that a CRC follows the 7-byte header.
            const int32_t headLen = start != nullptr && (start[1] & 1) == 0 ? 9 : 7;
            if (start != nullptr && len > headLen) {
                frames.push_back({start, len});
                // Enough for a whole tag: with a 7-byte header dropped it takes len + 10 bytes.
                // The 20 added in Reserve cover the 19-byte config tag.
                bytes += uint64_t(len) + 16;
            }
            at += used;
        }
    } catch (...) {
        return BL_ERR_MEMORY_OUT;
    }
    if (frames.empty()) return BL_ERR_PARAM_ERR;  // not ADTS
    if (!Reserve(bytes + 20)) return BL_ERR_MEMORY_OUT;
    const uint8_t* adts = frames.front().p;
    const uint32_t rateIndex = (adts[2] >> 2) & 0x0F;
    // The caller's rate wins; the one in the ADTS header is used when that is 0.
    const uint64_t rate = f->sample_rate != 0 ? f->sample_rate : static_cast<uint64_t>(kAdtsRates[rateIndex]);
    if (!m_bAacConfigSent) {
        const uint32_t profile = adts[2] >> 6;
        const uint32_t channels = ((adts[2] & 1) << 2) | (adts[3] >> 6);
        // Object type in 5 bits, rate index in 4, channels in 4, then three zero bits. Profile 1
        // with rate index 4 and 2 channels gives 0x1210.
        const uint32_t asc = ((profile + 1) << 11) | (rateIndex << 7) | (channels << 3);
        PutTagHead(kTagAudio, 4, AudioTime());
        Put8(head);
        Put8(0);
        Put16(asc);
        PutTagEnd(4);
        m_bAacConfigSent = true;
        m_bAudioFlag = 1;
    }
    for (const Piece& fr : frames) {
        const int32_t headLen = (fr.p[1] & 1) == 0 ? 9 : 7;
        const uint32_t dataSize = static_cast<uint32_t>(fr.len - headLen) + 2;
        AdvanceAudio(0, rate);
        PutTagHead(kTagAudio, dataSize, AudioTime());
        Put8(head);
        Put8(1);
        PutBytes(fr.p + headLen, static_cast<size_t>(fr.len - headLen));
        PutTagEnd(dataSize);
        // An AAC frame holds 1024 samples per channel, so the clock counts samples and the channel
        // count stays out of the rate. At 44100 Hz the tags fall at 0, 23, 46 and 69 ms after the
        // start.
        AdvanceAudio(1024, rate);
    }
    return Flush();
}

// ---- tail ----------------------------------------------------------------------------

int32_t CFlvPacket::CreateTailer(BLTailerInfo*, uint32_t) {
    // A stream's front block may already have been sent on, so it gets no tail; without video
    // there is no front block to complete.
    if (m_nType == BL_STREAM_TYPE_STREAM_FLV || m_bVideoFlag == 0) return BL_ERR_NOERR;
    if (!Reserve(kHeadBlockSize + 20)) return BL_ERR_MEMORY_OUT;
    // The end lies one frame behind the last tag in a timed file; otherwise it is the time the
    // next counted frame would get.
    const uint64_t end = m_nVFrameNum == 0 ? 0 : m_bTimed ? m_nLastVTime + 1000 / m_nClockRate : CounterClock(m_nVFrameNum);
    m_nUsed = 0;
    PutTagHead(kTagVideo, 5, end);
    Put8(m_nVideoEncodeType == BL_ENCODE_VIDEO_KV_H265 ? 0x1C : 0x17);
    // Packet type 2 marks the end of the video sequence.
    Put8(2);
    Put24(0);
    PutTagEnd(5);
    // Flushed before the front block is built, so the file size in onMetaData includes this tag.
    int32_t r = Flush();
    m_dDuration = static_cast<double>(end) / 1000.0;

    PutFileHead();
    PutMetaData();
    // GetFileHeader hands out the final values from here on; the sequence header behind the block
    // stays as it was.
    if (m_header.size() >= kHeadBlockSize) std::memcpy(m_header.data(), m_pOutBuffer, kHeadBlockSize);
    int64_t written = 0;
    // Goes to position 0 directly, since Flush would write at the end of the file and move the
    // offset.
    const int32_t r2 = OutputData(m_pOutBuffer, static_cast<int32_t>(m_nUsed), 0, 0, nullptr, false, &written);
    m_nUsed = 0;
    // The front block is rewritten even if the end tag failed, and the earlier error is the one
    // reported.
    return r != BL_ERR_NOERR ? r : r2;
}

} }  // namespace Kavro::Borlet
