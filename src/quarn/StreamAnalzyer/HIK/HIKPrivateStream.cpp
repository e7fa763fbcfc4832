/*
 * Finds groups in a private stream and turns their media blocks into audio and video frames.
 * ParseData scans byte by byte for a 40-byte head, whose codec settings PreParse stores, and for a
 * 48-byte group header; GroupComplete then checks that the group's blocks have arrived, and
 * DeliverGroup builds and hands out a frame per media block. Picture size, codecs and the current
 * group header live in members, so a head has to be read before its groups, and m_CurGroupHeader
 * set before frames are built. Input that ends too early is kept for the next call.
 */
#include "StreamAnalzyer/HIK/HIKPrivateStream.h"

#include <cstring>

#include "Quarn/Quarn.h"
#include "Tools/FieldReader.h"
#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn {

bool CHikPrivateStream::IsGroupHeader(const HIK_GROUP_HEADER* group, unsigned& width, unsigned& height,
                                      const HIK_FILE_HEADER* fileHead)
{
    if (group == nullptr || group->start_code != 1)
        return false;
    const uint32_t kind = group->is_audio;
    if (kind != 0x1000 && kind != 0x1001)
        return false;
    const uint32_t blocks = group->block_number;
    // Counts are stored with 0x1000 added: a video group may announce 0 to 3 blocks, an audio
    // group 0 to 6. The lower bound also keeps the later subtraction of 0x1000 from wrapping.
    if (blocks < 0x1000 || blocks > (kind == 0x1000 ? 0x1003u : 0x1006u))
        return false;
    const uint32_t mode = group->picture_mode;
    if (!((mode >= 0x1001 && mode <= 0x1007) || (mode >= 0x2001 && mode <= 0x3001)))
        return false;
    // An audio group leaves width and height alone, so the size from the last video group stays in
    // force.
    if (kind == 0x1001)
        return true;
    return IsValidPictureSize(group, width, height, fileHead);
}

bool CHikPrivateStream::IsValidPictureSize(const HIK_GROUP_HEADER* group, unsigned& width, unsigned& height,
                                           const HIK_FILE_HEADER* fileHead)
{
    if (group == nullptr)
        return false;
    uint32_t size = group->image_size;
    const bool isCode = size >= 0x1001 && size <= 0x1008;
    if (fileHead == nullptr) {
        if (!isCode) {
            width = size & 0xFFFF;
            height = size >> 16;
        }
        return true;
    }
    if (fileHead->version == 0x20020302)
        size = fileHead->image_size;
    // A value outside the codes is a packed size: 0x01200160 gives width 0x160 = 352 and height
    // 0x120 = 288.
    if (size < 0x1001 || size > 0x1008) {
        width = size & 0xFFFF;
        height = size >> 16;
        return true;
    }
    // width, PAL height, NTSC height by size code; 0 marks a size the system lacks.
    static const unsigned kSizes[8][3] = {{352, 288, 240}, {176, 144, 128}, {704, 576, 480}, {704, 288, 240},
                                          {96, 80, 64},    {320, 0, 240},   {160, 0, 128},   {528, 384, 320}};
    const unsigned* entry = kSizes[size - 0x1001];
    unsigned h;
    if (fileHead->video_format == 0x1001)
        h = entry[1];
    else if (fileHead->video_format == 0x1002)
        h = entry[2];
    else
        return false;
    if (h == 0)
        return false;
    width = entry[0];
    height = h;
    return true;
}

bool CHikPrivateStream::IsBlockHeader(const HIK_BLOCK_HEADER* block, unsigned width, unsigned height)
{
    if (block == nullptr)
        return false;
    const uint32_t type = block->block_type;
    const uint32_t size = block->block_size;
    // The ceiling is the size of an uncompressed 4:2:0 picture, 352 * 3 * 288 / 2 = 152064 bytes
    // at 352x288. While no size is known it is 0, and a video block passes only if it is empty.
    if (type >= 0x1003 && type <= 0x1005)
        return size <= width * 3u * height / 2u;
    if (type == 0x1001 || type == 0x1002)
        return size <= 1024;
    if (type == 0x2001 || type == 0x2002 || (type >= 0x3001 && type <= 0x3003))
        return size <= 5120;
    return false;
}


namespace {

const uint32_t kId4HKH = 0x34484B48u;
const uint32_t kId4MSH = 0x344D5348u;
const uint32_t kIdIMKH = 0x494D4B48u;
const int64_t kHeadSize = 40;
const int64_t kGroupSize = 48;
const int64_t kBlockSize = 20;
// A group waits for this many bytes after its last block before it is delivered.
const int64_t kGroupTail = 28;

bool IsMediaBlock(uint32_t type) { return type >= 0x1001 && type <= 0x1005; }

}  // namespace

CHikPrivateStream::CHikPrivateStream()
    : m_bHasGetAVIHeader(false),
      m_nWidth(0),
      m_nHeight(0),
      m_nFrameRate(0),
      m_nVideoEncodeType(129),
      m_nAudioEncodeType(0),
      m_nChannels(0),
      m_nSampleDepth(0),
      m_nSampleRate(0),
      m_nBitRate(0),
      m_bFlushing(false)
{
    // A zeroed file head names neither PAL nor NTSC, so until one is read IsValidPictureSize
    // refuses size codes and takes packed sizes.
    std::memset(&m_fileHeader, 0, sizeof(m_fileHeader));
    std::memset(&m_mediaInfo, 0, sizeof(m_mediaInfo));
    std::memset(&m_CurGroupHeader, 0, sizeof(m_CurGroupHeader));
}

int CHikPrivateStream::GetVideoEncodeType(unsigned format)
{
    switch (format) {
    case 3: return QN_ENCODE_VIDEO_MPEG4;
    case 4: return QN_ENCODE_VIDEO_JPEG;
    case 256: return QN_ENCODE_VIDEO_HI_H264;
    case 2: return 9;
    default: return 129;
    }
}

// An unknown code gives 0. Codes 0x1011 to 0x1013 also set m_nBitRate as a side effect; the others
// leave it as it was.
int CHikPrivateStream::GetAudioEncodeType(unsigned format)
{
    switch (format) {
    case 0x1000: case 0x1001: return 13;
    case 0x1002: case 0x7290: return 8;
    case 0x1011: m_nBitRate = 16000; return 34;
    case 0x1012: m_nBitRate = 24000; return 34;
    case 0x1013: m_nBitRate = 32000; return 34;
    case 0x2000: return 33;
    case 0x3000: return 15;
    case 0x7110: return 22;
    case 0x7111: return 14;
    case 0x7231: return 25;
    default: return 0;
    }
}

bool CHikPrivateStream::PreParse(const uint8_t* p, int64_t size, int64_t pos)
{
    const CFieldReader r(p, size);
    const uint8_t* head = r.At(pos, kHeadSize);
    if (head == nullptr) return false;
    const uint32_t id = static_cast<uint32_t>(r.U32BE(pos).value_or(0));
    if (id == kIdIMKH) {
        std::memcpy(&m_mediaInfo, head, sizeof(m_mediaInfo));
        m_nVideoEncodeType = GetVideoEncodeType(m_mediaInfo.video_format);
        m_nAudioEncodeType = GetAudioEncodeType(m_mediaInfo.audio_format);
        m_nChannels = m_mediaInfo.audio_channels;
        m_nSampleDepth = m_mediaInfo.audio_bits_per_sample;
        m_nSampleRate = static_cast<int>(m_mediaInfo.audio_samplesrate);
        // Written after GetAudioEncodeType, so the rate in this head replaces one implied by the
        // audio code. The file head below has no such field, and there the implied rate stands.
        m_nBitRate = static_cast<int>(m_mediaInfo.audio_bitrate);
    } else {
        std::memcpy(&m_fileHeader, head, sizeof(m_fileHeader));
        m_nAudioEncodeType = GetAudioEncodeType(m_fileHeader.audio_type);
        m_nChannels = static_cast<int>(m_fileHeader.channels) - 0x1000;
        m_nSampleDepth = m_fileHeader.bits_per_sample;
        m_nSampleRate = static_cast<int>(m_fileHeader.samples_per_sec);
    }
    return true;
}

// A matching video group also updates m_nWidth and m_nHeight, which the block size check and
// FillPicture then use. The four bytes compared first are start code 1 in little-endian order, a
// cheap test because the scan calls this at byte after byte.
bool CHikPrivateStream::ReadGroup(const uint8_t* p, int64_t size, int64_t pos, HIK_GROUP_HEADER& group)
{
    const uint8_t* at = CFieldReader(p, size).At(pos, kGroupSize);
    if (at == nullptr || at[0] != 1 || at[1] != 0 || at[2] != 0 || at[3] != 0) return false;
    std::memcpy(&group, at, sizeof(group));
    return IsGroupHeader(&group, m_nWidth, m_nHeight, &m_fileHeader);
}

bool CHikPrivateStream::ReadBlock(const uint8_t* p, int64_t size, int64_t pos, HIK_BLOCK_HEADER& block) const
{
    const uint8_t* at = CFieldReader(p, size).At(pos, kBlockSize);
    if (at == nullptr) return false;
    std::memcpy(&block, at, sizeof(block));
    return true;
}

bool CHikPrivateStream::IsBlock(const HIK_BLOCK_HEADER& block) const
{
    return block.block_size <= kMaxBlockSize && IsBlockHeader(&block, m_nWidth, m_nHeight);
}

// Walks the blocks without delivering them, moving on one byte where no valid block header lies.
// Outside a flush, 28 bytes must follow a block: with its own 20-byte header that makes up the 48
// bytes DeliverGroup wants at a block's position. A 1000-byte block right behind the group header
// ends at pos + 1068, so size must reach pos + 1096. A group that announces no blocks is complete
// at once.
bool CHikPrivateStream::GroupComplete(const uint8_t* p, int64_t size, int64_t pos, const HIK_GROUP_HEADER& group) const
{
    const int64_t tail = m_bFlushing ? 0 : kGroupTail;
    int64_t at = pos + kGroupSize;
    for (uint32_t found = 0; found < group.block_number - 0x1000u;) {
        HIK_BLOCK_HEADER block;
        if (!ReadBlock(p, size, at, block)) return false;
        if (!IsBlock(block)) {
            ++at;
            continue;
        }
        const int64_t end = at + kBlockSize + static_cast<int64_t>(block.block_size);
        if (end + tail > size) return false;
        at = end;
        ++found;
    }
    return true;
}

// Returns the offset where the scan goes on, or -1 with waitAt set to the offset from which input
// is to be kept.
int64_t CHikPrivateStream::DeliverGroup(CLogicData* logicData, const uint8_t* p, int64_t size, int64_t pos,
                                        const HIK_GROUP_HEADER& group, int64_t& waitAt)
{
    const CFieldReader r(p, size);
    int64_t at = pos + kGroupSize;
    for (uint32_t done = 0; done < group.block_number - 0x1000u;) {
        if (!r.Has(at, m_bFlushing ? kBlockSize : kGroupSize)) {
            waitAt = at;
            return -1;
        }
        HIK_GROUP_HEADER next;
        // A new group header before the announced count is reached ends this group early.
        // ReadGroup may by then have stored the new group's picture size, but no further block of
        // this group is built.
        if (r.Has(at, kGroupSize) && ReadGroup(p, size, at, next)) break;
        HIK_BLOCK_HEADER block;
        ReadBlock(p, size, at, block);
        if (!IsBlock(block)) {
            ++at;
            continue;
        }
        ++done;
        if (!IsMediaBlock(block.block_type)) {
            // Other blocks carry nothing a caller takes.
            at += kBlockSize + static_cast<int64_t>(block.block_size);
            continue;
        }
        FrameInfo frame;
        ExtKVAVIFrameInfo extension;
        std::memset(&frame, 0, sizeof(frame));
        std::memset(&extension, 0, sizeof(extension));
        if (!BuildFrame(logicData, static_cast<int>(at), frame, extension)) {
            waitAt = at;
            return -1;
        }
        logicData->SetKeyPos(static_cast<int>(at + (frame.streamPointer - frame.framePointer)), static_cast<int>(at));
        DoCallBack(&frame, &extension);
        at += frame.frameLen;
    }
    return at;
}

void CHikPrivateStream::FillPicture(FrameInfo& frame, const HIK_BLOCK_HEADER& block) const
{
    frame.width = static_cast<int32_t>(m_nWidth);
    frame.height = static_cast<int32_t>(m_nHeight);
    // 0x1019 means 25 frames a second. The rate comes from the member, so it must already hold the
    // header of this block's group.
    frame.frameRate = static_cast<int32_t>(m_CurGroupHeader.frame_rate - 0x1000u);
    frame.deinterlace = (block.flags & 0x20) != 0 ? 0 : QN_DEINTERLACE_NONE;
}

bool CHikPrivateStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    const int size = logicData->Size();
    const uint8_t* p = size > 0 ? logicData->GetData(0, size) : nullptr;
    const CFieldReader r(p, size);
    HIK_BLOCK_HEADER block;
    if (!r.Has(frameStartPos, m_bFlushing ? kBlockSize : kGroupSize) || !ReadBlock(p, size, frameStartPos, block))
        return false;
    const int64_t frameLen = kBlockSize + static_cast<int64_t>(block.block_size);
    // A block whose header and payload do not both lie inside the buffer yields no frame. The
    // frame counters move further down, so such a block uses up no number.
    uint8_t* start = const_cast<uint8_t*>(r.At(frameStartPos, frameLen));
    if (start == nullptr || !IsMediaBlock(block.block_type)) return false;
    frame.streamType = QN_STREAM_TYPE_HIK_PRIVATE;
    FillPicture(frame, block);
    QN_DATE_TIME date;
    std::memcpy(&date, &m_CurGroupHeader.watermark, sizeof(date));
    frame.frameTime = CQNConvert::DateTimeToQNTime(date);
    const uint32_t mode = m_CurGroupHeader.picture_mode;
    frame.bFrameNum = mode == 0x1005 ? 2 : mode == 0x1004 ? 1 : 0;
    // The frame points straight into the input buffer; no payload is copied.
    frame.framePointer = start;
    frame.frameLen = static_cast<int32_t>(frameLen);
    frame.streamPointer = start + kBlockSize;
    frame.streamLen = static_cast<int32_t>(block.block_size);
    // IsMediaBlock has left types 0x1001 to 0x1005, so this parts audio (0x1001 and 0x1002) from
    // video, whose types 0x1003 to 0x1005 become subtypes 0 to 2.
    if (block.block_type <= 0x1002) {
        frame.frameType = QN_FRAME_TYPE_AUDIO;
        frame.frameEncodeType = m_nAudioEncodeType;
        frame.frameSeq = ++m_nAudioFrameNumber;
        frame.samplesPerSec = m_nSampleRate;
        frame.bitsPerSample = m_nSampleDepth;
        frame.channels = m_nChannels;
        frame.audioBitrate = static_cast<uint32_t>(m_nBitRate);
        if (m_nAudioEncodeType == 0 && m_pfInfoCallback != nullptr) m_pfInfoCallback(2, nullptr, 0, m_pInfoUserData);
        return true;
    }
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameSubType = static_cast<int32_t>(block.block_type - 0x1003);
    frame.frameEncodeType = m_nVideoEncodeType;
    frame.frameSeq = ++m_nVideoFrameNumber;
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    if (block.block_size < 4 || std::memcmp(frame.streamPointer, kStartCode, 4) != 0) {
        // Data without a start code carries its block head with it.
        frame.streamPointer = frame.framePointer;
        frame.streamLen = frame.frameLen;
    }
    return true;
}

void CHikPrivateStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (m_pFrameCallBack != nullptr) m_pFrameCallBack->OnFrame(frame, nullptr, m_pCallBackUserData);
}

int CHikPrivateStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    m_pFrameCallBack = frameCallBack;
    DoInit();
    const int64_t size = logicData->Size();
    const uint8_t* p = size > 0 ? logicData->GetData(0, static_cast<int>(size)) : nullptr;
    int64_t delivered = 0;  // end of the last group handed on in this call
    int64_t keep = -1;      // where the held input starts
    uint32_t scan = 0xFFFFFFFFu;
    int shifted = 0;
    for (int64_t i = 0; p != nullptr && i < size; ++i) {
        scan = (scan << 8) | p[i];
        int64_t candidate = i;
        if (++shifted >= 4 && (scan == kId4HKH || scan == kId4MSH || scan == kIdIMKH)) {
            if (!PreParse(p, size, i - 3)) {
                keep = i - 3;
                break;
            }
            m_bHasGetAVIHeader = true;
            // A group may start right behind the head, so its header is tried there while i stays
            // put; if none is found, the scan goes on through the head's own bytes.
            candidate = i - 3 + kHeadSize;
        }
        if (candidate + kGroupSize > size) {
            keep = KeepIndex(static_cast<int>(candidate - 3), static_cast<int>(delivered));
            break;
        }
        HIK_GROUP_HEADER group;
        if (!ReadGroup(p, size, candidate, group)) continue;
        m_CurGroupHeader = group;
        if (!GroupComplete(p, size, candidate, group)) {
            // A group still unfinished after more bytes than its blocks can hold is no group.
            const int64_t most = kGroupSize + (group.block_number - 0x1000) * (kBlockSize + kMaxBlockSize) + kGroupTail;
            if (size - candidate > most) continue;
            keep = candidate;
            break;
        }
        int64_t waitAt = 0;
        const int64_t end = DeliverGroup(logicData, p, size, candidate, group, waitAt);
        if (end < 0) {
            keep = waitAt;
            break;
        }
        delivered = end;
        // The loop's increment lands on end. Resetting scan and shifted keeps bytes of the
        // delivered group from forming part of a head id.
        i = end - 1;
        scan = 0xFFFFFFFFu;
        shifted = 0;
    }
    OnOneParseOver();
    // With nothing pending, the index asked for is three bytes before the end, since those bytes
    // may begin a four-byte head id.
    if (keep < 0) keep = KeepIndex(static_cast<int>(size - 3), static_cast<int>(delivered));
    return logicData->SetCurParseIndex(static_cast<int>(keep));
}

int CHikPrivateStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    // While m_bFlushing is set, GroupComplete asks for no bytes behind a block, and DeliverGroup
    // and BuildFrame look for 20 bytes instead of 48, so the last group of the input can go out.
    return FlushByParse(logicData, frameCallBack, m_bFlushing);
}

// Takes one video frame of at least 48 bytes, with or without a group header in front. Without
// one, FillPicture works from the group header and picture size left by earlier input. Audio
// blocks are refused. The stream pointer is set to the block header, not to the payload behind it.
int CHikPrivateStream::ParseData(QN_INDEX_INFO* index, FrameInfo* frame)
{
    if (index == nullptr || frame == nullptr || frame->framePointer == nullptr || frame->frameLen <= 47)
        return QN_ERROR_PARAMETER;
    uint8_t* p = frame->framePointer;
    const int64_t size = frame->frameLen;
    int64_t at = 0;
    HIK_GROUP_HEADER group;
    if (ReadGroup(p, size, 0, group)) {
        m_CurGroupHeader = group;
        at = kGroupSize;
    }
    HIK_BLOCK_HEADER block;
    if (!ReadBlock(p, size, at, block) || !IsBlock(block) || block.block_type < 0x1003 || block.block_type > 0x1005)
        return QN_ERROR_PARAMETER;
    frame->frameType = QN_FRAME_TYPE_VIDEO;
    frame->frameSubType = static_cast<int32_t>(block.block_type - 0x1003);
    frame->streamPointer = p + at;
    frame->streamLen = static_cast<int32_t>(size - at);
    FillPicture(*frame, block);
    frame->frameEncodeType = m_nVideoEncodeType;
    frame->frameSeq = ++m_nVideoFrameNumber;
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
