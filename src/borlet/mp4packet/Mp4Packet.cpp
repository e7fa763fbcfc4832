/*
 * Packs video, audio and extra frames into an MP4 or MOV output. CreateHeader writes ftyp, a
 * reserved free box and, in the seekable modes, one mdat header; InputData turns frames into
 * samples, registers their positions in moov and sends them out at m_nFileOffset. CreateTailer
 * puts moov into the reserved area if it fits, or else at the end, and then rewrites the mdat
 * header. The no-seek modes give a sample its own mdat instead, so nothing written needs patching
 * there. Init and CreateHeader must come first, and audio and extra data are dropped until a video
 * key frame has opened the video track.
 */
#include "mp4packet/Mp4Packet.h"

#include <cstring>
#include <new>

#include "tool/AudioTool.h"
#include "tool/CodecConfig.h"

namespace Kavro { namespace Borlet {

namespace {

// Largest chunk offset and mdat size that the 32-bit fields can hold.
const uint64_t k32BitLimit = 0xFFFFFFFFull;
// Leaves 4096 bytes below the signed 32-bit limit, so adding a box header to a frame cannot
// overflow it.
const uint32_t kMaxFrame = 0x7FFFFFFFu - 4096;
// Discards the stamps of incoming frames, so that durations come from the frame rate and the audio
// sample counts.
const char kTimestampFramerate[] = "bl_mp4_timestamp_framerate";
// "bl_mp4_aac_priming=N": the AAC audio begins with N samples of encoder priming, which an
// edit list skips.
const char kAacPriming[] = "bl_mp4_aac_priming=";
// "bl_mp4_sample_pieces": H.264 and H.265 samples go out as their units' lengths and the
// units themselves, straight from the frame, for a sink that gathers pieces on its own.
const char kSamplePieces[] = "bl_mp4_sample_pieces";
// "bl_mp4_frame_writable": the next frame's buffer is the writer's to rewrite; an H.264 or
// H.265 sample whose 4-byte start codes can become its lengths goes out from there.
const char kFrameWritable[] = "bl_mp4_frame_writable";

// Matches the whole key, ended by the given length or by a zero byte; a longer word that merely
// begins with the key is refused. The byte after the key is read only when length covers it.
bool IsKey(const void* param, int32_t length, const char* key, size_t keyLen) {
    const char* p = static_cast<const char*>(param);
    return length >= static_cast<int32_t>(keyLen) && std::memcmp(p, key, keyLen) == 0 &&
           (length == static_cast<int32_t>(keyLen) || p[keyLen] == '\0');
}

// Handed out by pointer in GetPacketCapacityC, which states the length as a literal; a new row
// needs a new count there. The other three tables work the same way.
const BLVideoConstraint kVideoTable[7] = {{4, 0, 0, 0, {0}}, {1, 0, 0, 0, {0}}, {12, 0, 0, 0, {0}}, {3, 0, 0, 0, {0}},
                                          {9, 0, 0, 0, {0}}, {2, 0, 0, 0, {0}}, {8, 0, 0, 0, {0}}};
const BLAudioConstraint kAudioTable[4] = {{26, 0, 0, 0, 0, {0}}, {31, 0, 0, 0, 0, {0}}, {14, 0, 0, 0, 0, {0}},
                                          {16, 0, 0, 0, 0, {0}}};
// The same codecs in the class interface's EncodeType numbering.
const BLVideoConstraint kVideoTableCpp[6] = {{2, 0, 0, 0, {0}}, {1, 0, 0, 0, {0}}, {5, 0, 0, 0, {0}},
                                             {3, 0, 0, 0, {0}}, {6, 0, 0, 0, {0}}, {13, 0, 0, 0, {0}}};
const BLAudioConstraint kAudioTableCpp[4] = {{33, 0, 0, 0, 0, {0}}, {38, 0, 0, 0, 0, {0}}, {28, 0, 0, 0, 0, {0}},
                                             {30, 0, 0, 0, 0, {0}}};

// An unlisted stream type is packed as plain 32-bit MP4.
uint32_t ModeOf(uint32_t type) {
    switch (type) {
    case BL_STREAM_TYPE_MOV: return BoxMode_Mov;
    case BL_STREAM_TYPE_MP4_NOSEEK: return BoxMode_Mp4_NoSeek;
    case BL_STREAM_TYPE_MP4_64: return BoxMode_Mp4_64;
    case BL_STREAM_TYPE_MOV_64: return BoxMode_Mov_64;
    default: return BoxMode_Mp4;
    }
}

// Decides which frame may open the video track. It also accepts JPEG frames, which the sync table
// does not list since an MJPEG track has no such table.
bool IsKeySubType(uint32_t sub) {
    return sub == BL_FRAME_SUB_TYPE_I || sub == BL_FRAME_SUB_TYPE_JPEG_FRAME || sub == BL_FRAME_SUB_TYPE_SMART_I ||
           sub == BL_FRAME_SUB_TYPE_SMART_I_NORENDER;
}

// Box fields are big-endian whatever the machine's byte order is.
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// A box size includes its own 8-byte header: a sample of 1000 bytes is announced as 1008.
void PutSampleHeader(uint8_t* p, uint32_t sampleSize) {
    PutBe32(p, sampleSize + 8);
    std::memcpy(p + 4, "mdat", 4);
}

}  // namespace

CMp4Packet::CMp4Packet(uint32_t nType, BLCreateParamInner* param) : CPackage(nType, param) {}

CMp4Packet::~CMp4Packet() {
    DestroyBoxes();
    m_pOutBuffer.Release();
    m_backupBuffer.Release();
}

// Clears the pointers as well, since Init, Deinit and the destructor may call this one after
// another.
void CMp4Packet::DestroyBoxes() {
    delete m_pFtyp;
    delete m_pFree;
    delete m_pMoov;
    delete m_pMdat;
    m_pFtyp = nullptr;
    m_pFree = nullptr;
    m_pMoov = nullptr;
    m_pMdat = nullptr;
}

// Failed allocations are not reported here; the methods that use a box test its pointer and return
// an error.
int32_t CMp4Packet::Init() {
    m_nMode = ModeOf(m_nType);
    DestroyBoxes();
    m_pFtyp = new (std::nothrow) CBox_ftyp(m_nMode);
    m_pFree = new (std::nothrow) CBox_free(m_nMode);
    m_pMoov = new (std::nothrow) CBox_moov(m_nMode);
    m_pMdat = new (std::nothrow) CBox_mdat(m_nMode);
    m_bVideo = 0;
    m_bAudio = 0;
    m_bExt = 0;
    // Input is refused until CreateHeader has succeeded again.
    m_bHeaderWritten = false;
    return BL_ERR_NOERR;
}

int32_t CMp4Packet::Deinit() {
    m_bVideo = 0;
    m_bAudio = 0;
    DestroyBoxes();
    return BL_ERR_NOERR;
}

// Unknown keys are ignored and still return success. The options here are only switched on; the
// writable flag is used up by the next InputData.
int32_t CMp4Packet::SetParam(const void* param, int32_t length) {
    const size_t keyLen = sizeof kTimestampFramerate - 1;
    if (param == nullptr || length <= 0) return BL_ERR_NOERR;
    const char* p = static_cast<const char*>(param);
    if (length >= static_cast<int32_t>(keyLen) && std::memcmp(p, kTimestampFramerate, keyLen) == 0 &&
        (length == static_cast<int32_t>(keyLen) || p[keyLen] == '\0'))
        m_bTimestampFramerate = true;
    if (IsKey(param, length, kSamplePieces, sizeof kSamplePieces - 1)) m_bSamplePieces = true;
    if (IsKey(param, length, kFrameWritable, sizeof kFrameWritable - 1)) m_bFrameWritable = true;
    const size_t primingLen = sizeof kAacPriming - 1;
    if (static_cast<size_t>(length) > primingLen && std::memcmp(p, kAacPriming, primingLen) == 0) {
        // Digits within the given length; at most one AAC frame's worth or two.
        uint32_t n = 0;
        // Stopping once n passes 4096 keeps the sum small: n can reach 40969 at most, so a long
        // row of digits cannot overflow it.
        for (size_t i = primingLen; i < static_cast<size_t>(length) && p[i] >= '0' && p[i] <= '9' && n <= 4096; ++i)
            n = n * 10 + static_cast<uint32_t>(p[i] - '0');
        // A value above 4096 leaves the earlier setting in place: 2112 is taken, 5000 is not.
        if (n <= 4096) m_nAacPriming = n;
    }
    return BL_ERR_NOERR;
}

// A refused size returns before written is set, so callers that add it to an offset start it at 0.
int32_t CMp4Packet::OutputAt(const uint8_t* data, uint32_t size, uint64_t position, int64_t* written) {
    if (size > 0x7FFFFFFFu) return BL_ERR_PARAM_ERR;
    return OutputData(const_cast<uint8_t*>(data), static_cast<int32_t>(size), 0, static_cast<int64_t>(position), nullptr,
                      false, written);
}

// Sends a big-endian 4-byte length and then the unit for the spans in m_units; a unit of 500 bytes
// is preceded by 00 00 01 F4. m_nFileOffset is not moved here. The caller adds *written, which on
// an error counts what went out before it.
int32_t CMp4Packet::OutputUnits(const uint8_t* frame, int64_t* written) {
    *written = 0;
    for (const NalSpan& unit : m_units) {
        const uint8_t length[4] = {static_cast<uint8_t>(unit.size >> 24), static_cast<uint8_t>(unit.size >> 16),
                                   static_cast<uint8_t>(unit.size >> 8), static_cast<uint8_t>(unit.size)};
        int64_t n = 0;
        int32_t r = OutputAt(length, 4, m_nFileOffset + static_cast<uint64_t>(*written), &n);
        *written += n;
        if (r != BL_ERR_NOERR) return r;
        r = OutputAt(frame + unit.begin, unit.size, m_nFileOffset + static_cast<uint64_t>(*written), &n);
        *written += n;
        if (r != BL_ERR_NOERR) return r;
    }
    return BL_ERR_NOERR;
}

// Appends the buffer at the end of the output. The offset moves by the bytes actually written,
// also when the call fails.
int32_t CMp4Packet::OutputBuffer() {
    int64_t written = 0;
    const int32_t r = OutputAt(m_pOutBuffer.Data(), static_cast<uint32_t>(m_pOutBuffer.Size()), m_nFileOffset, &written);
    m_nFileOffset += static_cast<uint64_t>(written);
    return r;
}

// Tests whether a sample can still be addressed; bytes includes the 8-byte header in the no-seek
// modes. There the box itself must fit 32 bits, while in the other modes the one mdat must,
// measured from its start. With mdat at 1000 and the output at 4294967000, another 2000 bytes
// would make it 4294968000 long, over the limit of 4294967295, so the sample is refused.
bool CMp4Packet::FitsOffsets(uint64_t bytes) const {
    if (Is64Mode(m_nMode)) return true;
    const uint64_t start = m_nFileOffset + (IsNoSeekMode(m_nMode) ? 8 : 0);
    if (start > k32BitLimit) return false;
    if (IsNoSeekMode(m_nMode)) return bytes <= k32BitLimit;
    return m_nFileOffset + bytes - m_nMdatOffset <= k32BitLimit;
}

int32_t CMp4Packet::CreateHeader(BLHeaderInfo* header, uint32_t) {
    CBLAutoMutexLock lock(m_lockData);
    if (m_pFtyp == nullptr || m_pFree == nullptr) return BL_ERR_PARAM_ERR;
    if (!IsNoSeekMode(m_nMode) && m_pMdat == nullptr) return BL_ERR_PARAM_ERR;
    uint32_t reserve = 0;
    // The caller's pre_header_len is the room kept for the index; with 0 only an empty free box is
    // written and moov goes to the end.
    if (header != nullptr) reserve = header->pre_header_len;
    // The reserved area lives in the output buffer while it is written.
    if (reserve > 0x7FFFFFFFu - 1024) return BL_ERR_PARAM_ERR;
    if (static_cast<uint64_t>(m_pOutBuffer.Capacity()) < uint64_t{reserve} + 1024 &&
        m_pOutBuffer.Init(reserve + 1024) != BL_ERR_NOERR)
        return BL_ERR_MEMORY_OUT;
    m_pOutBuffer.Clear();
    m_pFtyp->Update();
    // A count below the box size means that the buffer could not take the whole box.
    if (m_pFtyp->Write(&m_pOutBuffer) != static_cast<int32_t>(m_pFtyp->Size())) return BL_ERR_MEMORY_OUT;
    // Kept for CreateTailer and GetFileHeader, which place the index here.
    m_nFreeOffset = m_nFileOffset + m_pFtyp->Size();
    m_pFree->Init(reserve);
    if (m_pFree->Write(&m_pOutBuffer) != static_cast<int32_t>(m_pFree->Size())) return BL_ERR_MEMORY_OUT;
    if (!IsNoSeekMode(m_nMode)) {
        // The header written now has only its opening size; CreateTailer returns to this offset to
        // replace it.
        m_nMdatOffset = m_nFreeOffset + m_pFree->Size();
        if (m_pMdat->Write(&m_pOutBuffer) != static_cast<int32_t>(m_pMdat->HeaderSize())) return BL_ERR_MEMORY_OUT;
    }
    const int32_t r = OutputBuffer();
    m_pOutBuffer.Clear();
    if (r != BL_ERR_NOERR) return r;
    // Set only after the output took the header, since samples need the offsets fixed above.
    m_bHeaderWritten = true;
    return BL_ERR_NOERR;
}

// frame_encode is judged together with frame_type, so an audio codec on a video frame is refused.
// Extra data passes with any codec.
bool CMp4Packet::IsValid(const BLFrameInfo* frame) const {
    if (frame == nullptr) return false;
    switch (frame->frame_type) {
    case BL_FRAME_TYPE_VIDEO:
        switch (frame->frame_encode) {
        case BL_ENCODE_VIDEO_MPEG4:
        case BL_ENCODE_VIDEO_HI_H264:
        case BL_ENCODE_VIDEO_JPEG:
        case BL_ENCODE_VIDEO_KV_H264:
        case BL_ENCODE_VIDEO_STD_H264:
        case BL_ENCODE_VIDEO_MPEG2:
        case BL_ENCODE_VIDEO_KV_H265: return true;
        default: return false;
        }
    case BL_FRAME_TYPE_AUDIO:
        switch (frame->frame_encode) {
        case BL_ENCODE_AUDIO_G711A:
        case BL_ENCODE_AUDIO_PCM16:
        case BL_ENCODE_AUDIO_AAC:
        case BL_ENCODE_AUDIO_MP2: return true;
        default: return false;
        }
    case BL_FRAME_TYPE_EXT: return true;
    default: return false;
    }
}

int32_t CMp4Packet::InputData(BLFrameInfo* frame, uint32_t) {
    CBLAutoMutexLock lock(m_lockData);
    // The leave to rewrite is for this frame only.
    m_bWritable = m_bFrameWritable;
    // Cleared before the checks below, so a refused frame uses up the permission too.
    m_bFrameWritable = false;
    if (frame == nullptr || frame->frame_pointer == nullptr || frame->frame_size == 0) return BL_ERR_PARAM_ERR;
    // Every piece goes out as one output record, whose size is a signed 32-bit count.
    if (frame->frame_size > kMaxFrame) return BL_ERR_PARAM_ERR;
    if (!IsValid(frame)) return BL_ERR_ENCODE_UNSUPPORT;
    // Equal stamps never make stts switch to time stamps, and a missing decode time keeps ctts on
    // the frame pattern. This overwrites the caller's frame.
    if (m_bTimestampFramerate) {
        frame->frame_time = 0;
        frame->decode_time_valid = 0;
    }
    switch (frame->frame_type) {
    case BL_FRAME_TYPE_VIDEO: return InputVideoData(frame);
    case BL_FRAME_TYPE_AUDIO: return InputAudioData(frame);
    default: return InputExtData(frame);
    }
}

// Opens the video track if needed, brings the frame into sample form, registers it in moov and
// mdat, and sends it out. The sample form is the rewritten frame, a list of pieces, a converted
// copy or the frame as it is.
int32_t CMp4Packet::InputVideoData(BLFrameInfo* frame) {
    if (m_pMdat == nullptr || m_pMoov == nullptr || !m_bHeaderWritten) return BL_ERR_PARAM_ERR;
    m_pOutBuffer.Clear();
    if (frame->frame_encode == BL_ENCODE_VIDEO_MPEG4 && frame->frame_sub_type == BL_FRAME_SUB_TYPE_I) {
        // The sample entry keeps the stream headers of key frames in a fixed field: a frame
        // whose headers do not fit is refused rather than cut.
        uint32_t start = 0, len = 0;
        if (CBox_esds::FindMpeg4Config(frame->frame_pointer, frame->frame_size, &start, &len) &&
            len > CBox_esds::kMaxConfig)
            return BL_ERR_PARAM_ERR;
    }
    if (m_bVideo == 0) {
        // Decoding cannot begin before a key frame, so earlier frames are dropped with a success
        // code.
        if (!IsKeySubType(frame->frame_sub_type)) return BL_ERR_NOERR;
        SAR sar = {0, 1};
        (void)CAvutil::GetSARInfo(static_cast<int32_t>(frame->frame_encode), frame->frame_pointer, frame->frame_size, sar);
        Mp4_VideoInfo info;
        info.pointer = frame->frame_pointer;
        info.size = frame->frame_size;
        info.width = frame->width;
        info.heigth = frame->heigth;
        info.frame_rate = frame->frame_rate != 0 ? frame->frame_rate : 25;
        info.encode_type = frame->frame_encode;
        info.Sample_Aspect_Ratio_num = static_cast<uint32_t>(sar.nSarWidth);
        info.Sample_Aspect_Ratio_den = static_cast<uint32_t>(sar.nSarHeight);
        // On failure m_bVideo stays 0, and the next key frame tries again.
        if (m_pMoov->Init(MP4_VIDEO_TRAK, &info) != 0) return BL_ERR_NOERR;
        // Base time and angle are read only from the frame that opens the track; 0 counts as not
        // given.
        if (!m_bsetBaseTime && frame->frame_data != 0) {
            m_pMoov->SetBaseTime(frame->frame_data);
            m_bsetBaseTime = true;
        }
        if (!m_bsetAngle && frame->rotation_angle != 0) {
            m_pMoov->SetAngle(frame->rotation_angle);
            m_bsetAngle = true;
        }
        m_bVideo = 1;
        m_nVEncode = static_cast<int32_t>(frame->frame_encode);
    }
    // The track has one sample entry, so frames of another codec are dropped without an error.
    if (static_cast<int32_t>(frame->frame_encode) != m_nVEncode) return BL_ERR_NOERR;

    const bool noSeek = IsNoSeekMode(m_nMode);
    // Room in front of the sample for its own mdat header.
    const uint32_t head = noSeek ? 8 : 0;
    const bool avc = m_nVEncode == BL_ENCODE_VIDEO_HI_H264 || m_nVEncode == BL_ENCODE_VIDEO_KV_H264;
    const bool hevc = m_nVEncode == BL_ENCODE_VIDEO_KV_H265;

    uint8_t* sample = nullptr;
    uint32_t sampleSize = 0;
    bool pieces = false;
    // The no-seek modes cannot use this path, as they need the header and the sample side by side
    // in one buffer.
    if ((avc || hevc) && !noSeek && (m_bWritable || m_bSamplePieces)) {
        // The same units, in the same room, as the copying form below.
        const uint64_t room = uint64_t{frame->frame_size} + frame->frame_size / 3 + 256;
        if (room > 0x7FFFFFFFull) return BL_ERR_PARAM_ERR;
        const int64_t n = LengthPrefixedSpans(frame->frame_pointer, frame->frame_size, static_cast<uint32_t>(room), m_units);
        if (n <= 0) return BL_ERR_NOERR;
        // Comes before the in-place rewrite, so a frame that does not fit is refused with its
        // bytes unchanged.
        if (!FitsOffsets(static_cast<uint64_t>(n))) return BL_ERR_PARAM_ERR;
        if (m_bWritable && LengthPrefixInPlace(frame->frame_pointer, frame->frame_size, m_units)) {
            sample = frame->frame_pointer;
            // A 4-byte start code becomes a 4-byte length, so the sample is as long as the frame.
            sampleSize = frame->frame_size;
        } else if (m_bSamplePieces) {
            pieces = true;
            sample = frame->frame_pointer;
            // The lengths are included, because moov must record the size as it appears in the
            // file.
            sampleSize = static_cast<uint32_t>(n);
        }
    }
    if (sample == nullptr && (avc || hevc || noSeek)) {
        // Start codes of 3 bytes grow by one into a 4-byte length: at most a quarter more.
        const uint64_t need = uint64_t{frame->frame_size} + (avc || hevc ? frame->frame_size / 3 : 0) + 256 + head;
        if (need > 0x7FFFFFFFull) return BL_ERR_PARAM_ERR;
        if (static_cast<uint64_t>(m_pOutBuffer.Capacity()) < need &&
            m_pOutBuffer.Init(static_cast<uint32_t>(need)) != BL_ERR_NOERR)
            return BL_ERR_NOERR;
        m_pOutBuffer.Clear();
        // The first head bytes stay free and are filled by PutSampleHeader once the sample size is
        // known.
        uint8_t* dst = m_pOutBuffer.Data() + head;
        const uint32_t cap = static_cast<uint32_t>(m_pOutBuffer.Capacity()) - head;
        int32_t n = 0;
        if (avc) {
            n = CAvcConvert::H264ToAvc(frame->frame_pointer, frame->frame_size, dst, cap);
        } else if (hevc) {
            n = CHvcConvert::H265ToHvc(frame->frame_pointer, frame->frame_size, dst, cap);
        } else {
            std::memcpy(dst, frame->frame_pointer, frame->frame_size);
            n = static_cast<int32_t>(frame->frame_size);
        }
        if (n <= 0) return BL_ERR_NOERR;
        sample = dst;
        sampleSize = static_cast<uint32_t>(n);
    } else if (sample == nullptr) {
        // Samples that need no conversion go out from the caller's frame.
        sample = frame->frame_pointer;
        sampleSize = frame->frame_size;
    }
    // Must precede the moov and mdat calls, so that a refused sample leaves no entry in the
    // tables.
    if (!FitsOffsets(uint64_t{sampleSize} + head)) return BL_ERR_PARAM_ERR;

    Mp4_FrameData s;
    s.pointer = sample;
    s.size = sampleSize;
    s.framesubtype = static_cast<int32_t>(frame->frame_sub_type);
    s.duration = 0;
    s.frame_rate = frame->frame_rate;
    s.nAudioSampleRate = 0;
    s.nFrameTime = frame->frame_time;
    if (frame->decode_time_valid == 1) {
        s.nDecodeTime = frame->decode_time;
        s.bDecodeTime = true;
        // Runs before the first video time is kept and before moov sees the sample, so both work
        // with the times as Apply leaves them.
        m_videoOrder.Apply(s.nDecodeTime, s.nFrameTime);
    }
    // The reference point against which PlaceAudioTrack measures late audio.
    if (!m_bVideoStarted) {
        m_bVideoStarted = true;
        m_nVideoStart = s.nFrameTime;
    }
    // Points at the sample itself, past its header in the no-seek modes.
    s.postion = m_nFileOffset + head;
    m_pMoov->InputData(MP4_VIDEO_TRAK, &s);
    m_pMdat->InputData(sampleSize, nullptr);

    int64_t written = 0;
    int32_t r;
    if (noSeek) {
        // The sample already lies 8 bytes into the buffer, so header and sample leave in one
        // piece.
        PutSampleHeader(m_pOutBuffer.Data(), sampleSize);
        r = OutputAt(m_pOutBuffer.Data(), sampleSize + 8, m_nFileOffset, &written);
    } else if (pieces) {
        r = OutputUnits(frame->frame_pointer, &written);
    } else {
        r = OutputAt(sample, sampleSize, m_nFileOffset, &written);
    }
    m_nFileOffset += static_cast<uint64_t>(written);
    m_pOutBuffer.Clear();
    return r;
}

// Decides once per channel, at its first sample, whether the track needs a delay. With the video
// starting at 1000 and the audio at 1200, the delay is 200 ms.
void CMp4Packet::PlaceAudioTrack(const BLFrameInfo* frame, uint32_t firstTime) {
    const uint32_t channel = frame->channel_id;
    // One bit per channel in a 32-bit mask: a higher channel must return first, as shifting by 32
    // or more is undefined.
    if (channel >= 32 || (m_nAudioPlaced & (1u << channel)) != 0) return;
    m_nAudioPlaced |= 1u << channel;
    // Audio that begins after the video keeps its place by an empty edit; stamps that are not
    // on the video's time line (none, or far apart) are left where they fall.
    if (frame->frame_time == 0 || !m_bVideoStarted || firstTime <= m_nVideoStart) return;
    const uint32_t delay = firstTime - m_nVideoStart;
    if (delay <= static_cast<uint32_t>(kSharedBaseSpanMs)) m_pMoov->SetAudioStartDelay(delay);
}

// Whole milliseconds covered by one audio frame, rounded down: 160 bytes of G.711 A-law at 8000 Hz
// give 20, and an AAC frame at 44100 Hz gives 23. A sample rate of 0 gives 0 and avoids a division
// by zero.
uint32_t CMp4Packet::CalcAudioFrameDuration(const BLFrameInfo* frame, uint32_t length) const {
    if (frame->sample_rate == 0) return 0;
    uint64_t samples = 1024;
    if (frame->frame_encode == BL_ENCODE_AUDIO_G711A) samples = length;
    if (frame->frame_encode == BL_ENCODE_AUDIO_PCM16) samples = length / 2;
    if (frame->frame_encode == BL_ENCODE_AUDIO_MP2) samples = 1152;
    return static_cast<uint32_t>(samples * 1000 / frame->sample_rate);
}

// Gives an audio frame its time in milliseconds. index and offsetMs place it among the frames cut
// from one input packet, whose stamp applies to the first of them.
uint32_t CMp4Packet::CalcFrameTime(const BLFrameInfo* frame, uint32_t index, uint32_t length, uint32_t offsetMs) {
    const bool main = frame->channel_id == 0;
    // Channel 0 has its own state and the other channels share the second set, so two interleaved
    // channels do not disturb each other's clock.
    int32_t& last = main ? m_nLastAudioTime : m_nLastAudioTimeEx;
    bool& stamped = main ? m_bHaveAudioStamp : m_bHaveAudioStampEx;
    int32_t& residual = main ? m_nAudioStampResidual : m_nAudioStampResidualEx;
    // One nonzero stamp switches the channel to stamps for good; a stamp of 0 is then taken as a
    // real time.
    if (frame->frame_time != 0) stamped = true;
    int32_t result;
    if (stamped) {
        const int32_t candidate = static_cast<int32_t>(frame->frame_time + (index > 0 ? offsetMs : 0));
        if (last == -1) last = candidate;
        // Times must not run backwards: with last at 500, a candidate of 480 yields 500 again. The
        // step is read as a signed 16-bit number, so it counts as forward up to 32767 ms.
        const int16_t step = static_cast<int16_t>(static_cast<uint16_t>(candidate - last));
        result = step < 0 ? last : candidate;
    } else if (last == -1) {
        result = static_cast<int32_t>(frame->frame_time);
    } else {
        uint32_t ms = 0;
        if (frame->sample_rate != 0) {
            uint64_t samples = 1024;
            if (frame->frame_encode == BL_ENCODE_AUDIO_G711A) samples = length;
            if (frame->frame_encode == BL_ENCODE_AUDIO_PCM16) samples = length / 2;
            if (frame->frame_encode == BL_ENCODE_AUDIO_MP2) samples = 1152;
            const uint64_t total = samples * 1000;
            ms = static_cast<uint32_t>(total / frame->sample_rate);
            // Carries the part of a millisecond lost by the division. AAC at 44100 Hz adds 23 ms
            // and leaves 9700; at the fifth step the sum is 48500, so that step adds 24 ms and
            // 4400 remains.
            residual += static_cast<int32_t>(total % frame->sample_rate);
            if (residual >= static_cast<int32_t>(frame->sample_rate)) {
                ms += static_cast<uint32_t>(residual / static_cast<int32_t>(frame->sample_rate));
                residual %= static_cast<int32_t>(frame->sample_rate);
            }
        }
        result = last + static_cast<int32_t>(ms);
    }
    last = result;
    return static_cast<uint32_t>(result);
}

// Splits the packet into codec frames and writes them as separate samples. An error part-way
// leaves the earlier samples of the packet written and registered.
int32_t CMp4Packet::InputAudioData(BLFrameInfo* frame) {
    if (m_pMdat == nullptr || m_pMoov == nullptr || !m_bHeaderWritten) return BL_ERR_PARAM_ERR;
    m_pOutBuffer.Clear();
    // Audio does not open the file: until the video track exists it is dropped with a success
    // code.
    if (m_bVideo == 0) return BL_ERR_NOERR;
    if (m_bAudio == 0) {
        // Here 0 means failure, the reverse of moov's Init.
        if (m_pMoov->InitAudio(frame->channel_count) == 0) return BL_ERR_NOERR;
        m_bAudio = 1;
    }
    Mp4_AudioInfo info;
    info.encode_type = frame->frame_encode;
    info.channels = frame->channels;
    info.bit_per_sample = frame->bit_per_sample;
    info.sample_rate = frame->sample_rate;
    // With two channels, a frame of the second one also sets up the first from the same format, so
    // that both tracks are described even if channel 0 has sent nothing yet.
    if (frame->channel_count == 2 && frame->channel_id != 0) {
        m_pMoov->SetAudio(0);
        if (!m_pMoov->IsInit()) m_pMoov->Init(MP4_AUDIO_TRAK, &info);
    }
    // SetAudio picks the track on which IsInit, Init and InputData act, so it has to come before
    // them.
    m_pMoov->SetAudio(frame->channel_id);
    if (!m_pMoov->IsInit()) m_pMoov->Init(MP4_AUDIO_TRAK, &info);
    if (m_nAacPriming != 0 && frame->frame_encode == BL_ENCODE_AUDIO_AAC) {
        m_pMoov->SetAacPriming(m_nAacPriming);
        // Picked again so that the samples below reach this frame's track whatever SetAacPriming
        // left selected.
        m_pMoov->SetAudio(frame->channel_id);
    }

    const bool noSeek = IsNoSeekMode(m_nMode);
    uint8_t* rest = frame->frame_pointer;
    int32_t left = frame->frame_size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(frame->frame_size);
    uint32_t index = 0;
    uint32_t offsetMs = 0;
    while (left > 0) {
        uint8_t* start = nullptr;
        int32_t len = 0;
        const int32_t used = split_audio_frame(rest, left, static_cast<int32_t>(frame->frame_encode), &start, &len);
        // No progress ends the loop and the remaining bytes are dropped; without this the loop
        // could run forever.
        if (used <= 0) break;
        rest += used;
        left -= used;
        if (start == nullptr || len <= 0) continue;
        // The stamp belongs to the first frame, so later ones are moved on: three AAC frames at
        // 48000 Hz start at 0, 21 and 42 ms.
        if (index > 0) offsetMs += CalcAudioFrameDuration(frame, static_cast<uint32_t>(len));
        Mp4_FrameData s;
        s.pointer = start;
        s.size = static_cast<uint32_t>(len);
        s.framesubtype = static_cast<int32_t>(frame->frame_sub_type);
        s.duration = 0;
        s.frame_rate = 0;
        s.nAudioSampleRate = frame->sample_rate;
        s.postion = m_nFileOffset + (noSeek ? 8 : 0);
        // The written size is known only once the track has cut the ADTS header.
        const uint64_t upper = uint64_t{s.size} + (noSeek ? 8 : 0);
        // The uncut size is an upper bound, so a sample that passes here still fits after the cut.
        if (!FitsOffsets(upper)) return BL_ERR_PARAM_ERR;
        s.nFrameTime = CalcFrameTime(frame, index, s.size, offsetMs);
        PlaceAudioTrack(frame, s.nFrameTime);
        // This call may change s.pointer and s.size, so the code after it must use s and not start
        // and len.
        m_pMoov->InputData(MP4_AUDIO_TRAK, &s);
        m_pMdat->InputData(s.size, nullptr);
        int32_t r;
        if (noSeek) {
            uint8_t h[8];
            PutSampleHeader(h, s.size);
            m_pOutBuffer.Clear();
            // Gathered in the buffer so that header and sample go out as one record.
            if (m_pOutBuffer.AppendBuffer(h, 8) != BL_ERR_NOERR ||
                m_pOutBuffer.AppendBuffer(s.pointer, s.size) != BL_ERR_NOERR)
                return BL_ERR_MEMORY_OUT;
            r = OutputBuffer();
            m_pOutBuffer.Clear();
        } else {
            // The sample goes out from the frame.
            int64_t written = 0;
            r = OutputAt(s.pointer, s.size, m_nFileOffset, &written);
            m_nFileOffset += static_cast<uint64_t>(written);
        }
        if (r != BL_ERR_NOERR) return r;
        ++index;
    }
    return BL_ERR_NOERR;
}

// Writes extra data as a track of its own, with the time left at 0.
int32_t CMp4Packet::InputExtData(BLFrameInfo* frame) {
    if (m_pMoov == nullptr || m_pMdat == nullptr || !m_bHeaderWritten) return BL_ERR_PARAM_ERR;
    m_pOutBuffer.Clear();
    const bool noSeek = IsNoSeekMode(m_nMode);
    Mp4_FrameData s;
    s.pointer = frame->frame_pointer;
    s.size = frame->frame_size;
    s.framesubtype = static_cast<int32_t>(frame->frame_sub_type);
    s.duration = 0;
    s.frame_rate = 0;
    s.nAudioSampleRate = 0;
    s.nFrameTime = 0;
    s.postion = m_nFileOffset + (noSeek ? 8 : 0);
    if (m_bVideo == 1 && m_bExt == 0) {
        // Opened only once there is video; until Init returns 0 the frames are dropped and the
        // next one tries again.
        if (m_pMoov->Init(MP4_EXT_TRAK, &s) == 0) m_bExt = 1;
    }
    if (m_bExt == 0) return BL_ERR_NOERR;
    // Checked before moov and mdat count the frame, as for the other tracks.
    if (!FitsOffsets(uint64_t{s.size} + (noSeek ? 8 : 0))) return BL_ERR_PARAM_ERR;
    m_pMoov->InputData(MP4_EXT_TRAK, &s);
    m_pMdat->InputData(s.size, nullptr);
    if (noSeek) {
        uint8_t h[8];
        PutSampleHeader(h, s.size);
        if (m_pOutBuffer.AppendBuffer(h, 8) != BL_ERR_NOERR) return BL_ERR_MEMORY_OUT;
    }
    if (m_pOutBuffer.AppendBuffer(s.pointer, s.size) != BL_ERR_NOERR) return BL_ERR_MEMORY_OUT;
    const int32_t r = OutputBuffer();
    m_pOutBuffer.Clear();
    return r;
}

// Closes the output: the index first, then the final size in the mdat header.
int32_t CMp4Packet::CreateTailer(BLTailerInfo*, uint32_t) {
    CBLAutoMutexLock lock(m_lockData);
    if (m_pMoov == nullptr || m_pFree == nullptr) return BL_ERR_PARAM_ERR;
    m_pOutBuffer.Clear();
    // The size of moov is valid only after this, and the choice of place below depends on it.
    m_pMoov->Update();
    const uint64_t reserved = m_pFree->Size();
    const uint64_t moovSize = m_pMoov->Size();
    const uint64_t need = moovSize + reserved + 64;
    if (need <= 0x7FFFFFFFull && static_cast<uint64_t>(m_pOutBuffer.Capacity()) < need)
        (void)m_pOutBuffer.Init(static_cast<uint32_t>(need));
    m_pOutBuffer.Clear();
    uint64_t at = m_nFileOffset;
    // The 8 extra bytes are the header of the free box that must remain in front. With 10008 bytes
    // reserved and a moov of 6000, a free box with 4000 bytes of payload takes 4008, and both end
    // exactly where the reserved area did.
    const bool fits = moovSize + 8 <= reserved;
    if (fits) {
        CBox_free shrunk(m_nMode);
        shrunk.Init(static_cast<uint32_t>(reserved - moovSize - 8));
        shrunk.Write(&m_pOutBuffer);
        at = m_nFreeOffset;
    }
    // Compares the bytes written with the announced size, so a buffer that could not grow is
    // noticed before anything goes out.
    if (m_pMoov->Write(&m_pOutBuffer) != static_cast<int32_t>(moovSize)) return BL_ERR_MEMORY_OUT;
    m_nMoovOffset = at;
    int64_t written = 0;
    int32_t r = OutputAt(m_pOutBuffer.Data(), static_cast<uint32_t>(m_pOutBuffer.Size()), at, &written);
    m_nFileOffset += static_cast<uint64_t>(written);
    m_pOutBuffer.Clear();
    if (r != BL_ERR_NOERR) return r;
    // In these modes the samples have complete headers of their own, so there is nothing to go
    // back to.
    if (IsNoSeekMode(m_nMode)) return BL_ERR_NOERR;
    if (m_pMdat == nullptr) return BL_ERR_PARAM_ERR;
    m_pMdat->Write(&m_pOutBuffer);
    // Overwrites the header laid by CreateHeader, so the output must be able to write at an
    // earlier position.
    r = OutputAt(m_pOutBuffer.Data(), static_cast<uint32_t>(m_pOutBuffer.Size()), m_nMdatOffset, &written);
    m_pOutBuffer.Clear();
    return r;
}

// Gives the caller an index for the media written so far, with the position where it belongs, so
// that a copy of the output can be closed while packing goes on. It does not move m_nFileOffset.
int32_t CMp4Packet::GetFileHeader(BLOutputData* out) {
    if (out == nullptr) return BL_ERR_NOERR;
    CBLAutoMutexLock lock(m_lockData);
    if (m_pMoov == nullptr || m_pFree == nullptr || !m_bHeaderWritten) return BL_ERR_NOERR;
    // A buffer of its own: a request from within an output call must not disturb the bytes that
    // m_pOutBuffer is sending.
    m_backupBuffer.Clear();
    m_pMoov->Update();
    const uint64_t reserved = m_pFree->Size();
    const uint64_t moovSize = m_pMoov->Size();
    const uint64_t need = moovSize + reserved + 128;
    if (need <= 0x7FFFFFFFull && static_cast<uint64_t>(m_backupBuffer.Capacity()) < need)
        (void)m_backupBuffer.Init(static_cast<uint32_t>(need));
    m_backupBuffer.Clear();
    uint64_t at = m_nFileOffset;
    if (moovSize + 8 <= reserved) {
        // The whole head of the file as it must read now: ftyp, the reserved area holding
        // the index, and the mdat header with the size of the media written so far.
        if (m_pFtyp != nullptr) m_pFtyp->Write(&m_backupBuffer);
        CBox_free shrunk(m_nMode);
        shrunk.Init(static_cast<uint32_t>(reserved - moovSize - 8));
        shrunk.Write(&m_backupBuffer);
        m_pMoov->Write(&m_backupBuffer);
        if (!IsNoSeekMode(m_nMode) && m_pMdat != nullptr) m_pMdat->Write(&m_backupBuffer);
        // The block starts with ftyp, so its position lies that many bytes before the reserved
        // area.
        at = m_nFreeOffset - (m_pFtyp != nullptr ? m_pFtyp->Size() : 0);
    } else {
        // No room at the head: the index for the end of the output. The mdat header at the
        // head still has the size it was opened with, and a copy of the output closed by
        // this index alone would not play: the header goes out again now, with the size of
        // the media written so far (the tail sets the final one). A callback that asks for
        // a backup while this header goes out gets the index only.
        m_pMoov->Write(&m_backupBuffer);
        if (!IsNoSeekMode(m_nMode) && m_pMdat != nullptr && !m_bInBackup) {
            CDynamicBuffer head;
            m_pMdat->Write(&head);
            // Stops a callback that asks for a backup during this output from sending the header
            // again without end.
            m_bInBackup = true;
            int64_t written = 0;
            (void)OutputAt(head.Data(), static_cast<uint32_t>(head.Size()), m_nMdatOffset, &written);
            m_bInBackup = false;
        }
    }
    // Points into m_backupBuffer, so the caller must use or copy the data before the next call,
    // which clears it.
    out->data_pointer = m_backupBuffer.Data();
    out->data_size = m_backupBuffer.Size();
    out->offset_type = 0;
    out->offset_pos64 = static_cast<BLint64>(at);
    // Only the low 32 bits; past 4 GiB the 64-bit field has to be used.
    out->offset_pos = static_cast<uint32_t>(at);
    return m_backupBuffer.Size();
}

// The table handed out is static, so the caller must not free it. An unknown type leaves both
// outputs untouched.
int32_t CMp4Packet::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    if (table == nullptr || count == nullptr) return BL_ERR_PARAM_ERR;
    if (type == BL_CAPACITY_VIDEO) {
        *table = kVideoTable;
        *count = 7;
    } else if (type == BL_CAPACITY_AUDIO) {
        *table = kAudioTable;
        *count = 4;
    } else {
        return BL_ERR_PARAM_ERR;
    }
    return BL_ERR_NOERR;
}

// Same contract for the class interface, with a list of its own that has six video rows instead of
// seven.
int32_t CMp4Packet::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    if (table == nullptr || count == nullptr) return BL_ERR_PARAM_ERR;
    if (type == capacityVideo) {
        *table = kVideoTableCpp;
        *count = 6;
    } else if (type == capacityAudio) {
        *table = kAudioTableCpp;
        *count = 4;
    } else {
        return BL_ERR_PARAM_ERR;
    }
    return BL_ERR_NOERR;
}

} }  // namespace Kavro::Borlet
