/*
 * Turns video and AAC frames into Matroska output written at explicit positions. CreateHeader lays
 * down placeholders at fixed offsets, InputData routes frames to the video or audio path, and
 * CreateTailer fills the placeholders once the sizes are known. The first usable key frame sets up
 * the video track, and video frames drive the clock that opens clusters; audio goes into the
 * cluster that is open. Both paths put frame bytes into one work buffer behind room for a block
 * head, and WriteBlock sends them. Init must run before CreateHeader; Init, CreateHeader,
 * InputData and CreateTailer take m_lockData, which the private helpers expect to be held.
 */
#include "mkvpacket/MkvPacket.h"

#include <chrono>
#include <cstring>
#include <new>

#include "Ostel/StartCode.h"
#include "mkvpacket/Objects/Ebml.h"
#include "tool/AudioTool.h"
#include "tool/CodecConfig.h"

namespace Kavro { namespace Borlet {

namespace {

// The Segment ID takes bytes 47 to 50, so its size field sits at 51 and its data starts at 59. The
// other offsets chain on: 59 + 500 gives Info at 559, and 62 bytes of Info give Tracks at 621. A
// part that changes length moves everything behind it.
const uint32_t kSegmentSizePos = 51;
const uint32_t kSeekHeadPos = 59;
const uint32_t kInfoPos = 559;
const uint32_t kTracksPos = 621;
const uint32_t kTracksArea = CMkvPacket::kFirstCluster - kTracksPos;  // Tracks and its Void
// One ID byte and an 8-byte size, so a Void in this form takes at least 9 bytes.
const uint32_t kVoidHead = 9;
// The decoder configuration record holds each parameter set's length in 16 bits.
const uint32_t kMaxAvcParameterSet = 0xFFFF;

// Indexed by a 4-bit ADTS field, so 16 entries cover every index. A 0 entry leaves the rate to the
// frame's own sample_rate.
const int32_t kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                16000, 12000, 11025, 8000,  0,     0,     0,     0};

// The capacity getters pass the lengths of these tables as literal counts, so a row added here
// needs its count changed there.
const BLVideoConstraint kVideoC[] = {{BL_ENCODE_VIDEO_KV_H264, 0, 0, 0, {0}}, {BL_ENCODE_VIDEO_MPEG4, 0, 0, 0, {0}}};
const BLAudioConstraint kAudioC[] = {{BL_ENCODE_AUDIO_AAC, 0, 0, 0, 0, {0}}};
const BLVideoConstraint kVideoCpp[] = {{2, 0, 0, 0, {0}}, {1, 0, 0, 0, {0}}};
const BLAudioConstraint kAudioCpp[] = {{33, 0, 0, 0, 0, {0}}};

// Decides three things in the video path: which frame may set up the track, which gets a cue, and
// which block carries the key flag.
bool IsKey(uint32_t sub) {
    return sub == BL_FRAME_SUB_TYPE_I || sub == BL_FRAME_SUB_TYPE_SMART_I || sub == BL_FRAME_SUB_TYPE_SMART_I_NORENDER;
}

// Sub types outside this set use up a frame slot on the video clock but put no block into the
// file.
bool HasBlock(uint32_t sub) {
    return IsKey(sub) || sub == BL_FRAME_SUB_TYPE_P || sub == BL_FRAME_SUB_TYPE_B || sub == BL_FRAME_SUB_TYPE_SMART_P;
}

bool IsH264(uint32_t encode) { return encode == BL_ENCODE_VIDEO_HI_H264 || encode == BL_ENCODE_VIDEO_KV_H264; }

// Nanoseconds since 2001-01-01 00:00:00 UTC.
int64_t MatroskaNow() {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    // 978307200 is the number of seconds from 1970-01-01 to 2001-01-01, the epoch Matroska dates
    // count from.
    return ns - 978307200LL * 1000000000LL;
}

uint32_t PutEbmlHeader(uint8_t* b) {
    uint32_t n = CEbml::PutId(b, 0x1A45DFA3);
    // The body is six integer elements of 4 bytes and an 11-byte DocType: 24 + 11 = 35. With the
    // 12 bytes of ID and size that makes kEbmlHeadLen, 47, where the Segment ID is written.
    n += CEbml::SetID(35, b + n);
    n += CEbml::PutUintElement(b + n, 0x4286, 1, 1);
    n += CEbml::PutUintElement(b + n, 0x42F7, 1, 1);
    n += CEbml::PutUintElement(b + n, 0x42F2, 4, 1);
    n += CEbml::PutUintElement(b + n, 0x42F3, 8, 1);
    n += CEbml::PutBytesElement(b + n, 0x4282, "matroska", 8);
    n += CEbml::PutUintElement(b + n, 0x4287, 4, 1);
    n += CEbml::PutUintElement(b + n, 0x4285, 2, 1);
    return n;
}

// Where an MPEG-4 start code 00 00 01 <code> begins at or after from, len when there is none.
uint32_t FindMpeg4Code(const uint8_t* p, uint32_t len, uint32_t from, bool (*match)(uint8_t)) {
    // The length test keeps p[i + 3] inside the data when a start code lies at the very end; the
    // 64-bit sum cannot wrap.
    for (uint32_t i = NextCode(p, len, from); uint64_t(i) + 4 <= len; i = NextCode(p, len, i + 1))
        if (match(p[i + 3])) return i;
    return len;
}

}  // namespace

CMkvPacket::CMkvPacket(uint32_t nType, BLCreateParamInner* param) : CPackage(nType, param) {
    m_pBuffer = static_cast<uint8_t*>(func_malloc(static_cast<int32_t>(kWorkBuffer)));
    // The length stays 0 when the allocation fails, and CreateHeader then refuses to start.
    if (m_pBuffer != nullptr) m_nBufferLen = kWorkBuffer;
}

CMkvPacket::~CMkvPacket() {
    DeleteObjects();
    if (m_pBuffer != nullptr) func_free(m_pBuffer, static_cast<int32_t>(m_nBufferLen));
}

// Clears the pointers as well, so that a later Init would build the objects anew.
void CMkvPacket::DeleteObjects() {
    delete m_Metaseek;
    delete m_Clusters;
    delete m_SegInfo;
    delete m_VTracks;
    delete m_ATracks;
    delete m_Tracks;
    m_Metaseek = nullptr;
    m_Clusters = nullptr;
    m_SegInfo = nullptr;
    m_VTracks = m_ATracks = m_Tracks = nullptr;
}

int32_t CMkvPacket::Init() {
    CBLAutoMutexLock lock(m_lockData);
    // Only missing objects are created, so a repeated Init keeps the existing ones. A failed
    // allocation leaves a null pointer, which CreateHeader answers with BL_ERR_PARAM_ERR.
    if (m_Metaseek == nullptr) m_Metaseek = new (std::nothrow) CMetaseekBox;
    if (m_Clusters == nullptr) m_Clusters = new (std::nothrow) CClusters;
    if (m_SegInfo == nullptr) m_SegInfo = new (std::nothrow) CSegInfo;
    if (m_VTracks == nullptr) m_VTracks = new (std::nothrow) CTracks;
    if (m_ATracks == nullptr) m_ATracks = new (std::nothrow) CTracks;
    if (m_Tracks == nullptr) m_Tracks = new (std::nothrow) CTracks;
    return BL_ERR_NOERR;
}

// Drops all that belongs to one output. The track objects keep their old contents, but with
// m_bVideo and m_bAudio at 0 they are not used until a setup method has filled them again.
void CMkvPacket::ResetState() {
    m_bHeader = false;
    m_bVideo = m_bAudio = 0;
    m_nVEncode = m_nAEncode = m_nSampleRate = 0;
    m_nVideoNum = m_nAudioNum = m_nPrevTime = m_nAudioStart = 0;
    m_nRate = 0;
    m_nAnchorNum = m_nAnchorTime = 0;
    m_clusters.clear();
    m_cues.clear();
    m_codecPrivate.clear();
}

int32_t CMkvPacket::CreateHeader(BLHeaderInfo*, uint32_t) {
    CBLAutoMutexLock lock(m_lockData);
    if (m_pBuffer == nullptr || m_Metaseek == nullptr || m_Clusters == nullptr || m_SegInfo == nullptr ||
        m_VTracks == nullptr || m_ATracks == nullptr || m_Tracks == nullptr)
        return BL_ERR_PARAM_ERR;
    ResetState();
    uint8_t* b = m_pBuffer;
    int32_t rc = Output(b, PutEbmlHeader(b), 0);
    // The Segment ID followed by a zero size that holds the place until CreateTailer knows the
    // total.
    const uint8_t segment[12] = {0x18, 0x53, 0x80, 0x67, 0, 0, 0, 0, 0, 0, 0, 0};
    if (rc == 0) rc = Output(segment, 4, kEbmlHeadLen);
    if (rc == 0) rc = Output(segment + 4, 8, kSegmentSizePos);
    // Zero positions only fill the SeekHead area; CreateTailer writes the whole area again with
    // the real ones.
    m_Metaseek->SetPositions(0, 0, 0);
    if (rc == 0) rc = Output(b, m_Metaseek->Write(b), kSeekHeadPos);
    m_SegInfo->SetDate(MatroskaNow());
    if (rc == 0) rc = Output(b, m_SegInfo->Write(b), kInfoPos);
    const uint8_t tracks[4] = {0x16, 0x54, 0xAE, 0x6B};
    // Only the ID goes out here. WriteTracks later covers the whole area, either with the real
    // element or with a Void.
    if (rc == 0) rc = Output(tracks, 4, kTracksPos);
    // InputData and CreateTailer depend on this flag, so a header that failed part way accepts no
    // frames into the file.
    m_bHeader = rc == 0;
    return rc;
}

int32_t CMkvPacket::InputData(BLFrameInfo* frame, uint32_t) {
    CBLAutoMutexLock lock(m_lockData);
    if (frame == nullptr || frame->frame_pointer == nullptr || frame->frame_size == 0) return BL_ERR_PARAM_ERR;
    if (!IsValid(frame)) return BL_ERR_ENCODE_UNSUPPORT;
    // Valid frames that arrive before the header or after the tailer are dropped without an error.
    if (!m_bHeader) return BL_ERR_NOERR;
    return frame->frame_type == BL_FRAME_TYPE_VIDEO ? InputVideoData(frame) : InputAudioData(frame);
}

bool CMkvPacket::IsValid(const BLFrameInfo* f) const {
    if (f == nullptr) return false;
    if (f->frame_type == BL_FRAME_TYPE_VIDEO) return IsH264(f->frame_encode) || f->frame_encode == BL_ENCODE_VIDEO_MPEG4;
    if (f->frame_type == BL_FRAME_TYPE_AUDIO) return f->frame_encode == BL_ENCODE_AUDIO_AAC;
    return false;
}

int32_t CMkvPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideoC, 2, kAudioC, 1, table, count);
}

int32_t CMkvPacket::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideoCpp, 2, kAudioCpp, 1, table, count);
}

// ---- Video ------------------------------------------------------------------------------

int32_t CMkvPacket::SetupVideoTrack(BLFrameInfo* f, uint32_t* skip) {
    const uint8_t* src = f->frame_pointer;
    const uint32_t len = f->frame_size;
    VIDEOINFO info;
    // A frame without a rate counts as 25 per second, the same fallback InputVideoData hands to
    // the clock.
    info.nFramerate = f->frame_rate != 0 ? f->frame_rate : 25;
    info.width = static_cast<uint16_t>(f->width);
    info.heigth = static_cast<uint16_t>(f->heigth);
    *skip = 0;
    try {
        if (IsH264(f->frame_encode)) {
            // The parameter sets go whole into the decoder configuration record; the track
            // waits for a key frame that carries both.
            std::vector<uint8_t> sps(kMaxAvcParameterSet), pps(kMaxAvcParameterSet);
            const int32_t ns = CAvcConvert::getSPS(src, len, sps.data(), kMaxAvcParameterSet);
            const int32_t np = CAvcConvert::getPPS(src, len, pps.data(), kMaxAvcParameterSet);
            // Leaves m_bVideo at 0 and reports success, so the caller drops this frame and the
            // next key frame tries again. Four bytes are the least, because sps[1] to sps[3] are
            // read below.
            if (ns < 4 || np < 1) return BL_ERR_NOERR;
            std::vector<uint8_t>& r = m_codecPrivate;
            // Version 1, then profile, compatibility and level copied from the SPS. 0xFF announces
            // 4-byte NAL lengths, 0xE1 one SPS, and the SPS length follows in two bytes: 300
            // becomes 01 2C.
            r = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, static_cast<uint8_t>(ns >> 8), static_cast<uint8_t>(ns)};
            r.insert(r.end(), sps.begin(), sps.begin() + ns);
            r.insert(r.end(), {1, static_cast<uint8_t>(np >> 8), static_cast<uint8_t>(np)});
            r.insert(r.end(), pps.begin(), pps.begin() + np);
            info.codecID = "V_MPEG4/ISO/AVC";
        } else {
            // The configuration headers from a visual object (sequence) start code up to
            // the group of VOP or the VOP; removed from the frame when it begins with them.
            const uint32_t from = FindMpeg4Code(src, len, 0, [](uint8_t c) { return c == 0xB5 || c == 0xB0; });
            if (from < len) {
                // The search starts behind the code already found. With no later match it answers
                // len, and the headers run to the end of the frame.
                const uint32_t to = FindMpeg4Code(src, len, from + 4, [](uint8_t c) { return c == 0xB3 || c == 0xB6; });
                m_codecPrivate.assign(src + from, src + to);
                // Headers further inside the frame are copied to the track but also stay in the
                // block.
                if (from == 0) *skip = to;
            }
            info.codecID = "V_MPEG4/ISO/ASP";
        }
    } catch (const std::bad_alloc&) {
        return BL_ERR_MEMORY_OUT;
    }
    info.privatedata = m_codecPrivate.data();
    info.privatedatalen = static_cast<uint32_t>(m_codecPrivate.size());
    // Init takes its own copy of the private data, so the track does not depend on m_codecPrivate
    // afterwards.
    if (m_VTracks->Init(TRACK_TYPE_VIDEO, &info) != 0) return BL_ERR_MEMORY_OUT;
    m_bVideo = 1;
    m_nVEncode = f->frame_encode;
    return BL_ERR_NOERR;
}

int32_t CMkvPacket::InputVideoData(BLFrameInfo* f) {
    const uint32_t sub = f->frame_sub_type;
    uint32_t skip = 0;
    if (m_bVideo == 0) {
        if (!IsKey(sub)) return BL_ERR_NOERR;
        const int32_t rc = SetupVideoTrack(f, &skip);
        // m_bVideo still at 0 with a good result means the parameter sets were not there yet.
        if (rc != BL_ERR_NOERR || m_bVideo == 0) return rc;
    }
    // The track's codec is fixed by its first frame; frames of another encoding are dropped and do
    // not move the clock.
    if (f->frame_encode != m_nVEncode) return BL_ERR_NOERR;

    uint64_t len = 0;
    // The payload is prepared and checked before the clock moves, so a frame refused here takes no
    // time slot and opens no cluster.
    if (HasBlock(sub)) {
        if (f->frame_size > CEbml::kMaxShortSize) return BL_ERR_PARAM_ERR;
        uint8_t* out = nullptr;
        if (IsH264(f->frame_encode)) {
            // A 3-byte start code becomes a 4-byte length: at most one byte more per 4.
            const uint64_t cap = f->frame_size + f->frame_size / 4 + 4;
            if (Reserve(CClusters::kMaxBlockHead + cap) != BL_ERR_NOERR) return BL_ERR_MEMORY_OUT;
            // The frame bytes start at kMaxBlockHead, leaving room for WriteBlock to put the head
            // directly in front of them.
            out = m_pBuffer + CClusters::kMaxBlockHead;
            const int32_t n = CAvcConvert::H264ToAvc(f->frame_pointer, f->frame_size, out, static_cast<uint32_t>(cap));
            if (n <= 0) return BL_ERR_PARAM_ERR;
            len = static_cast<uint64_t>(n);
        } else {
            // skip is non-zero only for the MPEG-4 frame that set up the track and began with its
            // configuration headers.
            len = f->frame_size - skip;
            if (len + 4 > CEbml::kMaxShortSize) return BL_ERR_PARAM_ERR;
            if (Reserve(CClusters::kMaxBlockHead + len) != BL_ERR_NOERR) return BL_ERR_MEMORY_OUT;
            std::memcpy(m_pBuffer + CClusters::kMaxBlockHead, f->frame_pointer + skip, len);
        }
        // The 4 extra bytes are the track number, time and flags, which the block's size covers
        // along with the frame.
        if (len + 4 > CEbml::kMaxShortSize) return BL_ERR_PARAM_ERR;
    }

    int16_t rel = 0;
    int32_t rc = AdvanceVideoClock(f->frame_rate != 0 ? f->frame_rate : 25, &rel);
    if (rc != BL_ERR_NOERR) return rc;
    ++m_nVideoNum;
    if (!HasBlock(sub)) return BL_ERR_NOERR;
    // Taken after the clock has run, since StartCluster may grow the vector and move its elements.
    const Cluster& c = m_clusters.back();
    if (IsKey(sub)) {
        m_nPrevTime = static_cast<int64_t>(c.timecode) + rel;
        try {
            // Must come before WriteBlock: dataSize is still the offset at which this block will
            // land. Positions count from the Segment data, so a key frame in the first cluster
            // gets 1059 - 59 = 1000.
            m_cues.push_back({static_cast<uint64_t>(m_nPrevTime), c.pos - kSegmentData, CClusters::kDataOffset + c.dataSize});
        } catch (const std::bad_alloc&) {
            return BL_ERR_MEMORY_OUT;
        }
    }
    return WriteBlock(1, rel, IsKey(sub) ? 0x80 : 0x00, len);
}

// Times come from the frame count and the nominal rate, not from time stamps in the frames. At 25
// per second, frame 30 counted from the anchor lies in the cluster at 1000 ms with a relative time
// of 5 * 1000 / 25 = 200.
int32_t CMkvPacket::AdvanceVideoClock(uint32_t rate, int16_t* rel) {
    if (m_nRate == 0) {
        m_nRate = rate;
        m_nAnchorNum = m_nVideoNum;
    } else if (rate != m_nRate) {
        // Adds up the time spent at the old rate before switching. After 30 frames at 25 per
        // second the anchor moves on by 1200 ms, and the next frame counts as 0 at the new rate.
        m_nAnchorTime += (m_nVideoNum - m_nAnchorNum) * 1000 / m_nRate;
        m_nAnchorNum = m_nVideoNum;
        m_nRate = rate;
    }
    const int64_t n = m_nVideoNum - m_nAnchorNum;
    // True on the first frame and right after a rate change too, so a cluster exists before a
    // block is written. The remainder stays below one second and fits 16 bits.
    if (n % rate == 0) {
        const int32_t rc = StartCluster(static_cast<uint64_t>(m_nAnchorTime + n / rate * 1000));
        if (rc != BL_ERR_NOERR) return rc;
    }
    *rel = static_cast<int16_t>(n % rate * 1000 / rate);
    return BL_ERR_NOERR;
}

int32_t CMkvPacket::StartCluster(uint64_t timecode) {
    // The cluster's Timecode element has 4 bytes for its value.
    if (timecode > 0xFFFFFFFFull) return BL_ERR_PARAM_ERR;
    // Clusters lie end to end, so each begins where the head and blocks of the one before stop.
    const uint64_t pos = m_clusters.empty() ? kFirstCluster
                                            : m_clusters.back().pos + CClusters::kHeadSize + m_clusters.back().dataSize;
    try {
        m_clusters.push_back({pos, 0, static_cast<uint32_t>(timecode)});
    } catch (const std::bad_alloc&) {
        return BL_ERR_MEMORY_OUT;
    }
    uint8_t head[CClusters::kHeadSize];
    // The size at first covers only the Timecode element; WriteBlock raises it with each block.
    return Output(head, m_Clusters->WriteHead(head, static_cast<uint32_t>(timecode), CClusters::kDataOffset), pos);
}

int32_t CMkvPacket::WriteBlock(uint8_t track, int16_t rel, uint8_t flags, uint64_t frameLen) {
    uint8_t head[CClusters::kMaxBlockHead];
    const uint32_t n = m_Clusters->WriteBlockHead(head, track, rel, flags, frameLen);
    if (n == 0) return BL_ERR_PARAM_ERR;
    // The head is 6 to 9 bytes long, depending on the frame size. Setting it flush against the
    // frame lets both go out in one call without moving the frame.
    uint8_t* start = m_pBuffer + CClusters::kMaxBlockHead - n;
    std::memcpy(start, head, n);
    Cluster& c = m_clusters.back();
    int32_t rc = Output(start, n + frameLen, c.pos + CClusters::kHeadSize + c.dataSize);
    c.dataSize += n + frameLen;
    uint8_t size[8];
    // Rewrites the size field behind the 4-byte cluster ID, so after each successful block the
    // size matches what has been written.
    CEbml::SetID(c.dataSize + CClusters::kDataOffset, size);
    if (rc == BL_ERR_NOERR) rc = Output(size, 8, c.pos + 4);
    return rc;
}

// ---- Audio ------------------------------------------------------------------------------

int32_t CMkvPacket::SetupAudioTrack(BLFrameInfo* f, const uint8_t* adts) {
    // Reads the ADTS fields: 2 bits of profile, 4 of rate index and 3 of channels, the last split
    // over two bytes. Bytes 4C 80 give profile 1, index 3 and 2 channels.
    const uint32_t profile = adts[2] >> 6;
    const uint32_t rateIndex = (adts[2] >> 2) & 0x0F;
    const uint32_t channels = ((adts[2] & 0x01) << 2) | (adts[3] >> 6);
    // The caller's rate goes before the header's. Zero from both is refused, because
    // InputAudioData divides by it.
    m_nSampleRate = f->sample_rate != 0 ? f->sample_rate : static_cast<uint32_t>(kAdtsRates[rateIndex]);
    if (m_nSampleRate == 0) return BL_ERR_PARAM_ERR;
    AUDIOINFO info;
    info.codecID = "A_AAC";
    // The 2-byte AudioSpecificConfig: object type in 5 bits, rate index in 4, channels in 4.
    // Profile 1, index 3 and 2 channels give 0x1000 + 0x180 + 0x10 = 0x1190.
    const uint32_t asc = ((profile + 1) << 11) | (rateIndex << 7) | (channels << 3);
    info.privatedata[0] = static_cast<uint8_t>(asc >> 8);
    info.privatedata[1] = static_cast<uint8_t>(asc);
    info.privatedatalen = 2;
    info.channels = static_cast<uint8_t>(f->channels != 0 ? f->channels : channels);
    // BitDepth may not be 0.
    info.bit_per_sample = static_cast<uint8_t>(f->bit_per_sample == 0 || f->bit_per_sample > 16 ? 16 : f->bit_per_sample);
    info.sample_rate = m_nSampleRate;
    if (m_ATracks->Init(TRACK_TYPE_AUDIO, &info) != 0) return BL_ERR_MEMORY_OUT;
    m_bAudio = 1;
    m_nAEncode = f->frame_encode;
    // Audio time starts at the latest video key frame, not at 0, so audio that begins late lines
    // up with the picture.
    m_nAudioStart = m_nPrevTime;
    return BL_ERR_NOERR;
}

int32_t CMkvPacket::InputAudioData(BLFrameInfo* f) {
    // Audio needs an open cluster, which only video creates; what comes earlier is dropped.
    if (m_bVideo == 0 || m_clusters.empty()) return BL_ERR_NOERR;
    if (m_bAudio != 0 && f->frame_encode != m_nAEncode) return BL_ERR_NOERR;
    if (f->frame_size > 0x7FFFFFFF) return BL_ERR_PARAM_ERR;
    uint8_t* p = f->frame_pointer;
    int32_t left = static_cast<int32_t>(f->frame_size);
    bool found = false;
    // One input may hold several ADTS frames, and each becomes a block of its own. Blocks written
    // before an error stay in the output.
    while (left > 0) {
        uint8_t* start = nullptr;
        int32_t flen = 0;
        const int32_t used = split_audio_frame(p, left, BL_ENCODE_AUDIO_AAC, &start, &flen);
        if (used <= 0) break;
        if (start != nullptr) {
            found = true;
            if (m_bAudio == 0) {
                const int32_t rc = SetupAudioTrack(f, start);
                if (rc != BL_ERR_NOERR) return rc;
            }
            // The lowest bit of the second byte tells that no CRC follows: 7 header bytes then, 9
            // with a CRC. The header is left out of the block because the track's private data
            // describes the stream.
            const uint32_t header = (start[1] & 0x01) ? 7 : 9;
            const uint64_t len = static_cast<uint64_t>(flen) - header;
            // Each AAC frame counts as 1024 samples. Working from the total count keeps rounding
            // from adding up: at 48000 Hz frames 1, 2 and 3 fall on 21, 42 and 64 ms.
            const int64_t time = m_nAudioStart + m_nAudioNum * 1024 * 1000 / m_nSampleRate;
            const int64_t rel = time - m_clusters.back().timecode;
            // The value may be negative when audio lags behind the newest cluster, but a block
            // stores it in 16 signed bits, about 32 seconds either way.
            if (rel < INT16_MIN || rel > INT16_MAX) return BL_ERR_PARAM_ERR;
            if (Reserve(CClusters::kMaxBlockHead + len) != BL_ERR_NOERR) return BL_ERR_MEMORY_OUT;
            std::memcpy(m_pBuffer + CClusters::kMaxBlockHead, start + header, len);
            const int32_t rc = WriteBlock(2, static_cast<int16_t>(rel), 0x80, len);
            if (rc != BL_ERR_NOERR) return rc;
            ++m_nAudioNum;
        }
        p += used;
        left -= used;
    }
    return found ? BL_ERR_NOERR : BL_ERR_PARAM_ERR;
}

// ---- Tail -------------------------------------------------------------------------------

int32_t CMkvPacket::WriteTracks(uint64_t cuesEnd, uint64_t* tracksPos, uint64_t* tracksLen) {
    m_Tracks->Init(0, nullptr);
    if (m_bVideo != 0) m_Tracks->Add(*m_VTracks);
    if (m_bAudio != 0) m_Tracks->Add(*m_ATracks);
    const uint64_t n = m_Tracks->ContentLength();
    *tracksLen = 12 + n;
    // Room for both pieces, since the fallback builds the Void in the same buffer after Tracks has
    // gone out.
    if (Reserve(kTracksArea + *tracksLen) != BL_ERR_NOERR) return BL_ERR_MEMORY_OUT;
    uint8_t* b = m_pBuffer;
    uint32_t at = m_Tracks->WriteID(b);
    if (m_bVideo != 0) at += m_VTracks->Write(b + at);
    if (m_bAudio != 0) at += m_ATracks->Write(b + at);
    // The rest of the area must still hold a Void head. Entries of 165 bytes make Tracks 177 long,
    // leaving 438 - 177 - 9 = 252 zero bytes in the Void.
    if (12 + n + kVoidHead <= kTracksArea) {
        *tracksPos = kTracksPos;
        b[at] = 0xEC;
        CEbml::SetID(kTracksArea - at - kVoidHead, b + at + 1);
        std::memset(b + at + kVoidHead, 0, kTracksArea - at - kVoidHead);
        return Output(b, kTracksArea, kTracksPos);
    }
    // Entries too large for the area: Tracks goes behind the Cues, the area is one Void.
    *tracksPos = cuesEnd;
    // Tracks has to go out before the Void is built over it in the buffer.
    int32_t rc = Output(b, *tracksLen, cuesEnd);
    b[0] = 0xEC;
    CEbml::SetID(kTracksArea - kVoidHead, b + 1);
    std::memset(b + kVoidHead, 0, kTracksArea - kVoidHead);
    if (rc == BL_ERR_NOERR) rc = Output(b, kTracksArea, kTracksPos);
    return rc;
}

// Works in order of dependence: Cues behind the last cluster, then Tracks, whose place may follow
// the Cues, then the SeekHead that points to both, and last the Segment size.
int32_t CMkvPacket::CreateTailer(BLTailerInfo*, uint32_t) {
    CBLAutoMutexLock lock(m_lockData);
    if (m_Tracks == nullptr || m_VTracks == nullptr || m_ATracks == nullptr || !m_bHeader) return BL_ERR_PARAM_ERR;
    uint64_t clusterTotal = 0;
    for (const Cluster& c : m_clusters) clusterTotal += CClusters::kHeadSize + c.dataSize;
    const uint64_t cuesPos = kFirstCluster + clusterTotal;

    CCues cues(m_cues);
    const uint64_t cuesLen = cues.Size();
    if (Reserve(cuesLen) != BL_ERR_NOERR) return BL_ERR_MEMORY_OUT;
    int32_t rc = Output(m_pBuffer, cues.Write(m_pBuffer), cuesPos);

    uint64_t tracksPos = 0, tracksLen = 0;
    if (rc == BL_ERR_NOERR) rc = WriteTracks(cuesPos + cuesLen, &tracksPos, &tracksLen);
    const uint64_t behindCues = tracksPos == kTracksPos ? 0 : tracksLen;

    // Seek positions count from the Segment data: Info is at 559 - 59 = 500, and Tracks at 562
    // when it fits its area.
    m_Metaseek->SetPositions(kInfoPos - kSegmentData, tracksPos - kSegmentData, cuesPos - kSegmentData);
    if (rc == BL_ERR_NOERR) rc = Output(m_pBuffer, m_Metaseek->Write(m_pBuffer), kSeekHeadPos);

    uint8_t size[8];
    // Two areas of 500 bytes lie between the Segment data and the first cluster. Tracks is added
    // only when it went behind the Cues; inside its area it is already counted.
    CEbml::SetID(clusterTotal + 2 * CMetaseekBox::kAreaSize + cuesLen + behindCues, size);
    if (rc == BL_ERR_NOERR) rc = Output(size, 8, kSegmentSizePos);
    // Further frames are ignored and another tailer is refused until CreateHeader runs again.
    m_bHeader = false;
    return rc;
}

// ---- Output -----------------------------------------------------------------------------

int32_t CMkvPacket::Reserve(uint64_t n) {
    if (n <= m_nBufferLen) return BL_ERR_NOERR;
    // Grows by half to avoid an allocation for each slightly larger frame: from 2 MiB a request
    // for 2.5 MiB gives 3 MiB. When that passes the signed 32-bit limit, the exact size is tried
    // instead.
    uint64_t grown = static_cast<uint64_t>(m_nBufferLen) + m_nBufferLen / 2;
    if (grown < n) grown = n;
    if (grown > 0x7FFFFFFF) grown = n;
    if (grown > 0x7FFFFFFF) return BL_ERR_MEMORY_OUT;
    uint8_t* p = static_cast<uint8_t*>(func_malloc(static_cast<int32_t>(grown)));
    // The old buffer is still in place here, so a failed growth leaves the object usable.
    if (p == nullptr) return BL_ERR_MEMORY_OUT;
    if (m_pBuffer != nullptr) func_free(m_pBuffer, static_cast<int32_t>(m_nBufferLen));
    m_pBuffer = p;
    m_nBufferLen = static_cast<uint32_t>(grown);
    return BL_ERR_NOERR;
}

// Every write passes through here with its absolute position, which is what lets sizes and the
// SeekHead be patched in place.
int32_t CMkvPacket::Output(const uint8_t* data, uint64_t size, uint64_t position) {
    if (size > 0x7FFFFFFF) return BL_ERR_PARAM_ERR;
    return OutputData(const_cast<uint8_t*>(data), static_cast<int32_t>(size), 0, static_cast<int64_t>(position),
                      nullptr, false, nullptr);
}

} }  // namespace Kavro::Borlet
