/*
 * Serializes the Matroska elements: SeekHead, Info, Tracks, cluster and block heads, and Cues.
 * Most master elements get an 8-byte size written before their content, so the length methods must
 * agree byte for byte with the writers they belong to. A track object serves either as one entry
 * or, with type 0, as the Tracks master around the entries. Buffers come from the caller and are
 * not checked for room here.
 */
#include "mkvpacket/Objects/MkvElements.h"

#include <cstring>
#include <new>

#include "mkvpacket/Objects/Ebml.h"
#include "tool/ByteOrder.h"

namespace Kavro { namespace Borlet {

namespace {

const uint32_t kSeekHead = 0x114D9B74, kSeek = 0x4DBB, kSeekID = 0x53AB, kSeekPosition = 0x53AC;
const uint32_t kVoid = 0xEC;
const uint32_t kInfo = 0x1549A966, kTracks = 0x1654AE6B, kCues = 0x1C53BB6B;
const uint32_t kTrackEntry = 0xAE, kCluster = 0x1F43B675, kTimecode = 0xE7, kSimpleBlock = 0xA3;
const uint32_t kCuePoint = 0xBB, kCueTime = 0xB3, kCueTrackPositions = 0xB7, kCueTrack = 0xF7;
const uint32_t kCueClusterPosition = 0xF1, kCueRelativePosition = 0xF0;
// Its 13 characters are part of the fixed length of Info; another length would shift the Tracks
// position.
const char kApp[] = "Lavf55.33.100";

// A Void element of `total` bytes (at least 9): ID, 8-byte size, zeros.
uint32_t PutVoid(uint8_t* buf, uint32_t total) {
    buf[0] = static_cast<uint8_t>(kVoid);
    CEbml::SetID(total - 9, buf + 1);
    std::memset(buf + 9, 0, total - 9);
    return total;
}

// ID and 8-byte size; a 4-byte ID gives the 12 bytes and a 1-byte ID the 9 bytes that the length
// sums use.
uint32_t PutMasterHead(uint8_t* buf, uint32_t id, uint64_t length) {
    const uint32_t n = CEbml::PutId(buf, id);
    return n + CEbml::SetID(length, buf + n);
}

}  // namespace

// ---- SeekHead ---------------------------------------------------------------------------

void CMetaseekBox::SetPositions(uint64_t info, uint64_t tracks, uint64_t cues) {
    m_pos[0] = info;
    m_pos[1] = tracks;
    m_pos[2] = cues;
}

uint32_t CMetaseekBox::PositionWidth() const {
    // One position beyond 32 bits widens all three, so the entries keep equal lengths.
    for (uint64_t p : m_pos)
        if (p > 0xFFFFFFFFull) return 8;
    return 4;
}

uint32_t CMetaseekBox::WriteData(uint8_t* buf) {
    static const uint32_t kIds[3] = {kInfo, kTracks, kCues};
    const uint32_t width = PositionWidth();
    uint32_t n = 0;
    for (int i = 0; i < 3; ++i) {
        n += CEbml::PutId(buf + n, kSeek);
        // SeekID takes 2 + 1 + 4 = 7 bytes and SeekPosition 3 plus the width. With width 4 that is
        // 14, coded as 0x8E.
        buf[n++] = static_cast<uint8_t>(0x80 | (7 + 3 + width));
        n += CEbml::PutUintElement(buf + n, kSeekID, kIds[i], 4);
        n += CEbml::PutUintElement(buf + n, kSeekPosition, m_pos[i], width);
    }
    return n;
}

uint32_t CMetaseekBox::Write(uint8_t* buf) {
    uint32_t n = CEbml::PutId(buf, kSeekHead);
    const uint32_t sizeAt = n++;
    const uint32_t entries = WriteData(buf + n);
    // One size byte is enough: three entries take 51 bytes with 4-byte positions and 63 with
    // 8-byte ones.
    buf[sizeAt] = static_cast<uint8_t>(0x80 | entries);
    n += entries;
    // The Void fills the area to its full length, so the SeekHead can be rewritten with wider
    // positions without touching Info.
    return n + PutVoid(buf + n, kAreaSize - n);
}

// ---- Info -------------------------------------------------------------------------------

uint32_t CSegInfo::Write(uint8_t* buf) {
    // The body is 7 + 11 + 16 + 16 = 50 bytes, and kSize has to stay 12 above that sum when an
    // element changes.
    uint32_t n = PutMasterHead(buf, kInfo, kSize - 12);
    // One time unit is 1000000 ns, which makes cluster, block and cue times milliseconds.
    n += CEbml::PutUintElement(buf + n, 0x2AD7B1, 1000000, 3);
    n += CEbml::PutUintElement(buf + n, 0x4461, static_cast<uint64_t>(m_date), 8);
    n += CEbml::PutBytesElement(buf + n, 0x4D80, kApp, sizeof kApp - 1);
    n += CEbml::PutBytesElement(buf + n, 0x5741, kApp, sizeof kApp - 1);
    return n;
}

// ---- Tracks -----------------------------------------------------------------------------

int32_t CTracks::Init(unsigned type, const void* info) {
    m_nType = type;
    m_nDataLen = 0;
    const uint8_t* priv = nullptr;
    uint32_t len = 0;
    if (type == TRACK_TYPE_VIDEO) {
        m_VTrakInfo = *static_cast<const VIDEOINFO*>(info);
        priv = m_VTrakInfo.privatedata;
        len = m_VTrakInfo.privatedatalen;
    } else if (type == TRACK_TYPE_AUDIO) {
        m_ATrakInfo = *static_cast<const AUDIOINFO*>(info);
    }
    try {
        m_private.assign(priv, priv + len);
    } catch (const std::bad_alloc&) {
        return 4;
    }
    // The copied structure still points to the caller's bytes; from here on it points to the copy
    // held by this object.
    m_VTrakInfo.privatedata = m_private.data();
    return 0;
}

uint32_t CTracks::VideoLength() const {
    uint8_t size[4];
    // Number, UID, type, CodecID, DefaultDuration, Language, CodecPrivate head, Video.
    return 9 + 3 + 4 + 3 + 18 + 8 + 7 + 2 + CEbml::GetsizeID(m_VTrakInfo.privatedatalen, size) +
           m_VTrakInfo.privatedatalen + 10;
}

uint32_t CTracks::AudioLength() const {
    // Head, number, UID, lacing flag, type, CodecID, language, CodecPrivate and the 19-byte Audio
    // element: 60 bytes in all, fixed because the private data is 2 bytes long.
    return 9 + 3 + 4 + 3 + 3 + 7 + 7 + 5 + 19;
}

uint64_t CTracks::Size() const {
    if (m_nType == TRACK_TYPE_VIDEO) return VideoLength();
    if (m_nType == TRACK_TYPE_AUDIO) return AudioLength();
    // The Tracks master itself: its 12-byte head and the entries.
    return 12 + m_nDataLen;
}

// WriteID produces bytes only for the master and WriteData only for an entry; each answers 0 in
// the other case.
uint32_t CTracks::WriteID(uint8_t* buf) {
    if (m_nType != 0) return 0;
    return PutMasterHead(buf, kTracks, m_nDataLen);
}

uint32_t CTracks::WriteData(uint8_t* buf) {
    if (m_nType == TRACK_TYPE_VIDEO) return WriteVideo(buf);
    if (m_nType == TRACK_TYPE_AUDIO) return WriteAudio(buf);
    return 0;
}

uint32_t CTracks::WriteVideo(uint8_t* buf) const {
    const VIDEOINFO& v = m_VTrakInfo;
    // The size leaves out the entry's own 9-byte head.
    uint32_t n = PutMasterHead(buf, kTrackEntry, VideoLength() - 9);
    n += CEbml::PutUintElement(buf + n, 0xD7, v.trackNum, 1);
    n += CEbml::PutUintElement(buf + n, 0x73C5, v.trackNum, 1);
    n += CEbml::PutUintElement(buf + n, 0x83, TRACK_TYPE_VIDEO, 1);
    char codec[16] = {0};
    // Copies at most 15 characters, so the 16-byte field ends in zero padding, which EBML strings
    // allow. "V_MPEG4/ISO/AVC" uses all 15.
    std::strncpy(codec, v.codecID, 15);
    n += CEbml::PutBytesElement(buf + n, 0x86, codec, 16);
    // Nanoseconds per frame: 25 per second gives 40000000. Even 1 per second fits the 4 bytes.
    n += CEbml::PutUintElement(buf + n, 0x23E383, 1000000000u / (v.nFramerate != 0 ? v.nFramerate : 25), 4);
    n += CEbml::PutBytesElement(buf + n, 0x22B59C, "und", 3);
    n += CEbml::PutId(buf + n, 0x63A2);
    n += CEbml::GetsizeID(v.privatedatalen, buf + n);
    if (v.privatedatalen != 0) std::memcpy(buf + n, v.privatedata, v.privatedatalen);
    n += v.privatedatalen;
    n += CEbml::PutId(buf + n, 0xE0);
    // Width and height take 4 bytes each, a body of 8.
    buf[n++] = 0x88;
    n += CEbml::PutUintElement(buf + n, 0xB0, v.width, 2);
    n += CEbml::PutUintElement(buf + n, 0xBA, v.heigth, 2);
    return n;
}

uint32_t CTracks::WriteAudio(uint8_t* buf) const {
    const AUDIOINFO& a = m_ATrakInfo;
    uint32_t n = PutMasterHead(buf, kTrackEntry, AudioLength() - 9);
    n += CEbml::PutUintElement(buf + n, 0xD7, a.trackNum, 1);
    n += CEbml::PutUintElement(buf + n, 0x73C5, a.trackNum, 1);
    n += CEbml::PutUintElement(buf + n, 0x9C, 0, 1);
    n += CEbml::PutUintElement(buf + n, 0x83, TRACK_TYPE_AUDIO, 1);
    n += CEbml::PutBytesElement(buf + n, 0x86, a.codecID, 5);
    n += CEbml::PutBytesElement(buf + n, 0x22B59C, "und", 3);
    n += CEbml::PutBytesElement(buf + n, 0x63A2, a.privatedata, 2);
    n += CEbml::PutId(buf + n, 0xE1);
    // 0x91 is a size of 17: 10 for the sampling rate, 3 for the channels and 4 for the bit depth.
    // The rate is a float element of 8 bytes, hence the 0x88 below.
    buf[n++] = 0x91;
    n += CEbml::PutId(buf + n, 0xB5);
    buf[n++] = 0x88;
    n += MSB_float64_to_memory(buf + n, a.sample_rate);
    n += CEbml::PutUintElement(buf + n, 0x9F, a.channels, 1);
    n += CEbml::PutUintElement(buf + n, 0x6264, a.bit_per_sample, 1);
    return n;
}

// ---- Cluster ----------------------------------------------------------------------------

uint32_t CClusters::WriteHead(uint8_t* buf, uint32_t timecode, uint64_t dataLen) const {
    const uint32_t n = PutMasterHead(buf, kCluster, dataLen);
    return n + CEbml::PutUintElement(buf + n, kTimecode, timecode, 4);
}

uint32_t CClusters::WriteBlockHead(uint8_t* buf, uint8_t track, int16_t time, uint8_t flags, uint64_t frameLen) const {
    uint8_t size[4];
    const uint32_t sizeLen = CEbml::GetsizeID(frameLen + 4, size);
    // A frame too large for the 4-byte size form; WriteBlock turns the 0 into an error.
    if (sizeLen == 0) return 0;
    uint32_t n = 0;
    buf[n++] = static_cast<uint8_t>(kSimpleBlock);
    std::memcpy(buf + n, size, sizeLen);
    n += sizeLen;
    // The track number is itself a 1-byte vint, hence the marker bit.
    buf[n++] = static_cast<uint8_t>(0x80 | track);
    // A negative time goes out in two's complement: -20 becomes FF EC.
    n += CEbml::PutUint(buf + n, static_cast<uint16_t>(time), 2);
    buf[n++] = flags;
    return n;
}

// ---- Cues -------------------------------------------------------------------------------

CCues::CCues(const std::vector<MKV_CUE>& cues) : m_cues(cues) {
    // The width has to be settled for all cues before the lengths are added up, because
    // PointLength depends on it.
    for (const MKV_CUE& c : cues)
        if (c.clusterPos > 0xFFFFFFFFull) m_posWidth = 8;
    for (const MKV_CUE& c : cues) m_nDataLen += PointLength(c);
}

uint32_t CCues::PointLength(const MKV_CUE& c) const {
    // At least 2 bytes, even for small offsets.
    const uint32_t rel = CEbml::UintWidth(c.relativePos) < 2 ? 2 : CEbml::UintWidth(c.relativePos);
    // CuePoint head, CueTime, CueTrackPositions head, CueTrack, then the two positions. Widths of
    // 4 and 3 give 13 + 6 + 5 = 24; with 8 and 8 it is 33, so the 1-byte sizes in WriteData hold.
    return 2 + 6 + 2 + 3 + (2 + m_posWidth) + (2 + rel);
}

uint32_t CCues::WriteID(uint8_t* buf) { return PutMasterHead(buf, kCues, m_nDataLen); }

uint32_t CCues::WriteData(uint8_t* buf) {
    uint32_t n = 0;
    for (const MKV_CUE& c : m_cues) {
        const uint32_t len = PointLength(c);
        // Gets the offset's width back out of the length, so the two cannot disagree.
        const uint32_t rel = len - (2 + 6 + 2 + 3 + 2 + m_posWidth + 2);
        n += CEbml::PutId(buf + n, kCuePoint);
        buf[n++] = static_cast<uint8_t>(0x80 | (len - 2));
        n += CEbml::PutUintElement(buf + n, kCueTime, c.time, 4);
        n += CEbml::PutId(buf + n, kCueTrackPositions);
        // What remains after the CuePoint head, CueTime and this head: 2 + 6 + 2 = 10 bytes less
        // than the point.
        buf[n++] = static_cast<uint8_t>(0x80 | (len - 10));
        // Cues refer to track 1, the number InputVideoData gives its blocks.
        n += CEbml::PutUintElement(buf + n, kCueTrack, 1, 1);
        n += CEbml::PutUintElement(buf + n, kCueClusterPosition, c.clusterPos, m_posWidth);
        n += CEbml::PutUintElement(buf + n, kCueRelativePosition, c.relativePos, rel);
    }
    return n;
}

} }  // namespace Kavro::Borlet
