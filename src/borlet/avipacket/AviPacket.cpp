/*
 * Turns video and audio frames into an AVI file of one or more segments. If no video stream is
 * declared yet, the first key frame declares it and earlier frames are dropped; audio is declared
 * by the first usable audio frame after that. Frame data goes as chunks into the current segment
 * and is counted in the header list. A segment that has passed 1 GiB is closed, entered in the
 * super index and followed by a new one. CreateTailer ends the last segment and writes the header
 * list again with the final figures.
 */
#include "avipacket/AviPacket.h"

#include <new>

#include "tool/AudioTool.h"

namespace Kavro { namespace Borlet {

namespace {

const uint32_t kOneGiB = 0x40000000u;
const uint32_t kMaxChunk = 0x80000000u;  // bit 31 of an ix## size is the key flag

// The two capacity methods at the end pass the row counts as plain 4 and 5, so a row added to a
// table needs its count changed there.
const BLVideoConstraint kVideoRows[] = {
    {BL_ENCODE_VIDEO_KV_H264, 0, 0, 0, {0}}, {BL_ENCODE_VIDEO_MPEG4, 0, 0, 0, {0}},
    {BL_ENCODE_VIDEO_KV_H265, 0, 0, 0, {0}}, {BL_ENCODE_VIDEO_JPEG, 0, 0, 0, {0}}};
const BLAudioConstraint kAudioRows[] = {
    {BL_ENCODE_AUDIO_G711A, 0, 0, 0, 0, {0}}, {BL_ENCODE_AUDIO_G711U, 0, 0, 0, 0, {0}},
    {BL_ENCODE_AUDIO_AAC, 0, 0, 0, 0, {0}},   {BL_ENCODE_AUDIO_PCM16, 0, 0, 0, 0, {0}},
    {BL_ENCODE_PCM_MULAW, 0, 0, 0, 0, {0}}};
// The same in the EncodeType numbering.
const BLVideoConstraint kVideoRowsCpp[] = {{2, 0, 0, 0, {0}}, {1, 0, 0, 0, {0}}, {5, 0, 0, 0, {0}}, {3, 0, 0, 0, {0}}};
const BLAudioConstraint kAudioRowsCpp[] = {
    {28, 0, 0, 0, 0, {0}}, {31, 0, 0, 0, 0, {0}}, {33, 0, 0, 0, 0, {0}}, {30, 0, 0, 0, 0, {0}}, {24, 0, 0, 0, 0, {0}}};

bool IsKeyFrame(const BLFrameInfo* f) {
    return f->frame_encode == BL_ENCODE_VIDEO_JPEG || f->frame_sub_type == BL_FRAME_SUB_TYPE_I ||
           f->frame_sub_type == BL_FRAME_SUB_TYPE_SMART_I || f->frame_sub_type == BL_FRAME_SUB_TYPE_SMART_I_NORENDER;
}

bool IsAdts(const uint8_t* p, uint32_t size) { return size >= 7 && AdtsFrameLength(p) > 0; }
// The lowest bit of byte 1 is set when there is no checksum; when it is clear, two CRC bytes
// follow the 7-byte header.
uint32_t AdtsHeaderLen(const uint8_t* p) { return (p[1] & 0x01) ? 7 : 9; }

}  // namespace

CAviPacket::CAviPacket(uint32_t nType, BLCreateParamInner* param) : CPackage(nType, param) {}

CAviPacket::~CAviPacket() { delete m_pExtRiff; }

void CAviPacket::RiffCallback(void* user, uint8_t* data, uint32_t size, uint64_t position) {
    static_cast<CAviPacket*>(user)->OutputData(data, static_cast<int32_t>(size), 0, static_cast<int64_t>(position),
                                               nullptr, false, nullptr);
}

int32_t CAviPacket::CreateHeader(BLHeaderInfo* header, uint32_t) {
    if (m_bStarted) return BL_ERR_NOERR;
    m_bStarted = true;
    m_mainRiff.Init(header, &RiffCallback, this);
    return BL_ERR_NOERR;
}

bool CAviPacket::IsValid(const BLFrameInfo* f) const {
    if (f == nullptr) return false;
    if (f->frame_type == BL_FRAME_TYPE_VIDEO) {
        switch (f->frame_encode) {
        case 1: case 2: case 3: case 4: case 12: return true;
        default: return false;
        }
    }
    if (f->frame_type == BL_FRAME_TYPE_AUDIO) {
        switch (f->frame_encode) {
        case 10: case 14: case 16: case 22: case 26: return true;
        default: return false;
        }
    }
    return false;
}

// Null after a switch that opened no new segment; InputData turns frames away by m_bIndexFull and
// m_bExtFailed before it gets that far.
CAviSegment* CAviPacket::Current() {
    if (m_nExtRiffCount == 0) return &m_mainRiff;
    return m_pExtRiff;
}

int32_t CAviPacket::InputData(BLFrameInfo* f, uint32_t) {
    if (f == nullptr) return BL_ERR_PARAM_ERR;
    if (!IsValid(f)) return BL_ERR_ENCODE_UNSUPPORT;
    // m_nVideoEncodeType stays 0 until InputVideo declares the stream from a key frame, so a
    // change of codec is refused only from then on.
    if (f->frame_type == BL_FRAME_TYPE_VIDEO && m_nVideoEncodeType != 0 && f->frame_encode != m_nVideoEncodeType)
        return BL_ERR_ENCODE_UNSUPPORT;
    if (f->frame_size >= kMaxChunk || (f->frame_pointer == nullptr && f->frame_size != 0)) return BL_ERR_PARAM_ERR;
    if (m_bIndexFull) return BL_ERR_PARAM_ERR;
    if (m_bExtFailed) return BL_ERR_EMPTY_POINTER;
    if (!m_bStarted) CreateHeader(nullptr, 0);

    if (f->frame_type == BL_FRAME_TYPE_VIDEO) {
        InputVideo(f);
    } else {
        InputAudio(f);
    }
    CAviSegment* seg = Current();
    if (seg != nullptr && seg->RiffSize() > kOneGiB) SwitchSegment();
    return BL_ERR_NOERR;
}

void CAviPacket::InputVideo(const BLFrameInfo* f) {
    CAviHdrlList& hdrl = Hdrl();
    if (!hdrl.IsVideoInited()) {
        // Decoding can only start at a key frame, so earlier frames are dropped, while InputData
        // still answers no error.
        if (!IsKeyFrame(f)) return;
        BLVideoInfo v = {};
        v.bVideo = 1;
        v.videoencode = static_cast<int32_t>(f->frame_encode);
        v.width = static_cast<int32_t>(f->width);
        v.height = static_cast<int32_t>(f->heigth);
        v.framerate = static_cast<int32_t>(f->frame_rate);
        hdrl.InitVideoStreamList(&v);
        hdrl.SetExactRate(f->rate_value, f->rate_denominator);
        m_nVideoEncodeType = f->frame_encode;
        hdrl.Write();  // the file names its streams from the start
    }
    hdrl.CalcMicroSecPerFrameAndRate(f->frame_rate);
    hdrl.SetExactRate(f->rate_value, f->rate_denominator);
    Current()->WriteChunk(BL_FRAME_TYPE_VIDEO, f->frame_pointer, f->frame_size, IsKeyFrame(f));
    hdrl.InputFrame(BL_FRAME_TYPE_VIDEO, f->frame_size);
}

// AAC settings come from the ADTS header and take precedence over the frame's own fields. On false
// the audio stays undeclared: InputAudio drops this frame and tries again with the next.
bool CAviPacket::SetUpAudio(const BLFrameInfo* f) {
    BLAudioInfo a = {};
    a.bAudio = 1;
    a.audioencode = static_cast<int32_t>(f->frame_encode);
    a.channels = static_cast<int32_t>(f->channels);
    a.sampledepth = static_cast<int32_t>(f->bit_per_sample);
    a.samplerate = static_cast<int32_t>(f->sample_rate);
    if (f->frame_encode != BL_ENCODE_AUDIO_AAC) return Hdrl().InitAudioStreamList(&a, nullptr, 0) != 0;

    const uint8_t* p = f->frame_pointer;
    if (p == nullptr || !IsAdts(p, f->frame_size)) return false;
    static const int32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
    const uint32_t profile = p[2] >> 6;
    const uint32_t rateIndex = (p[2] >> 2) & 0x0F;
    const uint32_t channels = ((p[2] & 0x01) << 2) | (p[3] >> 6);
    if (rateIndex < 13) a.samplerate = kRates[rateIndex];
    if (channels != 0) a.channels = static_cast<int32_t>(channels);
    // AudioSpecificConfig: object type (profile + 1), rate index, channel configuration.
    const uint32_t asc = (profile + 1) << 11 | rateIndex << 7 | channels << 3;
    // High byte first. AAC-LC (profile 1) at 44100 Hz (index 4) in stereo gives 0x1000 | 0x200 |
    // 0x10 = 0x1210, stored as 0x12, 0x10.
    const uint8_t config[2] = {static_cast<uint8_t>(asc >> 8), static_cast<uint8_t>(asc)};
    return Hdrl().InitAudioStreamList(&a, config, 2) != 0;
}

void CAviPacket::WriteAudioChunk(const uint8_t* data, uint32_t size) {
    Current()->WriteChunk(BL_FRAME_TYPE_AUDIO, data, size, true);
    Hdrl().InputFrame(BL_FRAME_TYPE_AUDIO, size);
}

void CAviPacket::InputAudio(const BLFrameInfo* f) {
    CAviHdrlList& hdrl = Hdrl();
    if (!hdrl.IsVideoInited()) return;
    if (!hdrl.IsAudioInited()) {
        if (!SetUpAudio(f)) return;
        hdrl.Write();
    }
    if (f->frame_encode != BL_ENCODE_AUDIO_AAC) {
        WriteAudioChunk(f->frame_pointer, f->frame_size);
        return;
    }
    // One chunk per AAC frame, without its ADTS header.
    uint8_t* p = f->frame_pointer;
    int32_t left = static_cast<int32_t>(f->frame_size);
    while (left > 0) {
        uint8_t* start = nullptr;
        int32_t len = 0;
        const int32_t used = split_audio_frame(p, left, BL_ENCODE_AUDIO_AAC, &start, &len);
        if (start != nullptr && len > 0) {
            const uint32_t head = AdtsHeaderLen(start);
            // A 200-byte frame with a 7-byte header gives a 193-byte chunk; one that is all header
            // gives none.
            if (static_cast<uint32_t>(len) > head) WriteAudioChunk(start + head, static_cast<uint32_t>(len) - head);
        }
        if (used <= 0) break;
        p += used;
        left -= used;
    }
}

void CAviPacket::AddSuperEntries(const CAviSegment& closed) {
    for (int32_t type = 1; type <= 2; ++type) {
        superindex_entry e;
        if (closed.IxEntry(type, &e)) Hdrl().InputEntry(type, &e);
    }
}

// The order matters: the closed segment's length sets where the next one starts, and its index
// entries must be read before it is deleted. The count goes up even if no new segment opens, so
// that Current and CreateTailer do not go back to the main segment, which has already ended.
void CAviPacket::SwitchSegment() {
    CAviSegment* closed = Current();
    if (m_nExtRiffCount == 0) {
        m_mainRiff.EndInput();
    } else {
        m_pExtRiff->EndInput();
    }
    m_nCurRiffOffset += closed->Length();
    AddSuperEntries(*closed);
    delete m_pExtRiff;
    m_pExtRiff = nullptr;
    ++m_nExtRiffCount;
    // A segment that no super-index entry could name would be lost to readers.
    if (Hdrl().IndexFull()) {
        // Each super index holds 62 entries, one per closed segment that has an index for that
        // stream. From here on InputData refuses every frame.
        m_bIndexFull = true;
        return;
    }
    m_pExtRiff = new (std::nothrow) CAviXRiff;
    // Whether the allocation or Init fails, the result is the same: later frames are refused, but
    // CreateTailer can still write the header list for the closed segments.
    if (m_pExtRiff == nullptr || m_pExtRiff->Init(m_nCurRiffOffset, &RiffCallback, this) != BL_ERR_NOERR) {
        delete m_pExtRiff;
        m_pExtRiff = nullptr;
        m_bExtFailed = true;
    }
}

// Does nothing if no file was started or the tail is already done. A file that never switched gets
// no super index entries here. If the last switch opened no segment, the closed ones are already
// entered and only the header list remains to be written.
int32_t CAviPacket::CreateTailer(BLTailerInfo*, uint32_t) {
    if (!m_bStarted || m_bTailed) return BL_ERR_NOERR;
    m_bTailed = true;
    if (m_nExtRiffCount == 0) {
        m_mainRiff.EndInput();
    } else if (m_pExtRiff != nullptr) {
        m_pExtRiff->EndInput();
        AddSuperEntries(*m_pExtRiff);
    }
    Hdrl().Write();
    return BL_ERR_NOERR;
}

int32_t CAviPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const {
    return AnswerCapacity(static_cast<int32_t>(type), kVideoRows, 4, kAudioRows, 5, list, count);
}

int32_t CAviPacket::GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const {
    return AnswerCapacity(static_cast<int32_t>(type), kVideoRowsCpp, 4, kAudioRowsCpp, 5, list, count);
}

} }  // namespace Kavro::Borlet
