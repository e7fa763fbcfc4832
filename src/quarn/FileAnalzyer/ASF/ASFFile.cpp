/*
 * Joins the payload pieces reported by the data object into whole audio and video frames, indexes
 * them and hands them to the caller's callback, then serves the same frames again by index. Pieces
 * collect in a pending list until a new media object begins; the list is then read, completed and
 * described, and moves into a map under its frame number. A by-index read finds the list through
 * the number in its index entry and reads the bytes afresh into separate buffers. Wrapped HIK and
 * Liyuan content takes a further unwrapping step on both paths.
 */
#include "FileAnalzyer/ASF/ASFFile.h"

#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "FileAnalzyer/AAC/MP4Tool.h"
#include "Memory/DynamicBuffer.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/Company/Liyuan/LiyuanStream.h"
#include "Tools/FileFactory.h"

namespace Kavro { namespace Quarn {

namespace {

const int kDefaultFrameRate = 25;
const int kAdtsHeaderSize = 7;
const int kCodecHikH264 = 130;
const int kCodecN264 = 131;

uint64_t PayloadBytes(const std::vector<ASF_PAYLOAD_INFO>& payloads)
{
    uint64_t total = 0;
    for (const ASF_PAYLOAD_INFO& p : payloads) total += p.payloadHeader.nPayloadLen;
    return total;
}

}  // namespace

// Frame numbers start at 1 for audio and for video. A frame rate of -1 means that none has been
// measured yet; measured values lie between 1 and 99.
CASFFile::CASFFile()
    : m_nProcess(0),
      m_pIndexCallBack(nullptr),
      m_nFileSize(1),
      m_nPassPos(0),
      m_bFirstVideoFrame(false),
      m_bNeedMemCallBack(true),
      m_nAudioFrameSeq(1),
      m_nVideoFrameSeq(1),
      m_nFrameRate(-1),
      m_nPrevMediaNumber(0),
      m_nCurVideoTime(0xFFFFFFFFu),
      m_nVideoPendingBytes(0),
      m_nAudioPendingBytes(0),
      m_streamType(QN_STREAM_TYPE_ASF),
      m_nKeyFrameNum(0),
      m_nMaxLen(0),
      m_aacBuffer{},
      m_nVideoBitDepth(8),
      m_nWidth(0),
      m_nHeight(0),
      m_bSVC(false),
      m_nAudioFrames(0),
      m_nVideoFrames(0),
      m_bGotInnerFrame(false)
{
    std::memset(&m_frameInfo, 0, sizeof m_frameInfo);
    std::memset(&m_indexInfo, 0, sizeof m_indexInfo);
    // Both links must stand before ParseFile: payloads arrive through the listener, and
    // m_exProcess reads the codec and the stored header bytes through its pointer. The header is a
    // member, so the pointer holds as long as this object does.
    m_dataObject.SetListener(this);
    m_exProcess.SetHeader(&m_headerObject);
}

CASFFile::~CASFFile()
{
    CQNAutoMutexLock lock(m_csFileReadFrameData);
    if (!m_frForReadFrameData.IsNull()) m_frForReadFrameData->CloseFile();
}

// The parser is made on first use because the codec is known only once the header has been parsed.
// For another codec, or when memory runs out, the result is null and the next call tries again, so
// callers must test it.
CESParser* CASFFile::EsParser()
{
    if (m_pEsParser) return m_pEsParser.get();
    switch (m_headerObject.m_videoEncodeType) {
    case QN_ENCODE_VIDEO_KV_H264: m_pEsParser.reset(new (std::nothrow) CH264ESParser()); break;
    case QN_ENCODE_VIDEO_MPEG4: m_pEsParser.reset(new (std::nothrow) CMPEG4ESParser()); break;
    case 12: m_pEsParser.reset(new (std::nothrow) CH265ESParser()); break;
    default: break;
    }
    return m_pEsParser.get();
}

// Runs the header, then the data packets, then emits what is still pending. Once the header parse
// has been reached, progress goes to 100 and the index is marked complete even on failure, so that
// a waiting caller sees the end; OnFileInfo follows only on success. The earlier returns leave
// progress at 0.
int CASFFile::ParseFile(IFileManipPtr& file, IIndexCallBack* callback)
{
    m_nProcess.store(0);
    if (file.IsNull() || !file->IsOpen()) return QN_ERROR_PARAMETER;
    m_pIndexCallBack = callback;
    m_nFileSize.store(file->GetSize());
    {
        CQNAutoMutexLock lock(m_csFileReadFrameData);
        // The pass reads its frame bytes through this object too, so that fetching a frame does
        // not move the position at which the packets are being parsed.
        m_frForReadFrameData = CFileFactory::createFileManipObj(file->GetFileName(), IFileManipulate::READ_ONLY);
        if (m_frForReadFrameData.IsNull() || !m_frForReadFrameData->IsOpen()) return QN_ERROR_FILE_OPEN;
    }
    if (!m_pFPContext) {
        m_pFPContext.reset(new (std::nothrow) CFileParseContext(file));
        if (!m_pFPContext) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (!m_pFPContext->SetAbPos(0)) return QN_ERROR_FILE_READ;

    int rc = m_headerObject.Parse(*m_pFPContext, m_nFileSize.load());
    if (rc == 0) {
        const int walk =
            m_dataObject.Parse(*m_pFPContext, m_headerObject.m_fileProperties.minDataPacketSize, m_nFileSize.load());
        rc = walk == 0 ? 0 : QN_ERROR_BAD_FORMATTED;
    }
    if (rc == 0) {
        // No later payload arrives to end the last frame of either stream, so both are emitted
        // here, before the index is marked complete and the totals are taken.
        CallBackAudioFrame();
        CallBackVideoFrame();
    }
    m_nProcess.store(100);
    m_IndexList.SetIndexComplete(true);
    if (rc == 0 && m_pIndexCallBack != nullptr) {
        QN_FILE_INFO info;
        GetFileInfo(info);
        m_pIndexCallBack->OnFileInfo(&info);
    }
    return rc;
}

int CASFFile::ParseSlice(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t size)
{
    (void)file;
    (void)callback;
    (void)offset;
    (void)size;
    return 0;
}

// Progress is the file position of the latest payload against the file size: 500 of 2000 bytes
// gives 25. It is held at 99 until ParseFile stores 100, so 100 tells that the pass has ended and
// not merely that it came near the end of the file.
int CASFFile::GetProcess(int* process)
{
    if (process == nullptr) return QN_ERROR_PARAMETER;
    const int64_t size = m_nFileSize.load();
    if (m_nProcess.load() == 100) {
        *process = 100;
    } else if (size > 0) {
        const int64_t p = m_nPassPos.load() * 100 / size;
        *process = p >= 100 ? 99 : static_cast<int>(p);
    } else {
        *process = 0;
    }
    return 0;
}

int CASFFile::StopParse()
{
    m_dataObject.StopParse();
    return 0;
}

int CASFFile::GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    return m_IndexList.GetOneIndex(number, index, frame, extension);
}

int CASFFile::GetIndexCount(int flags, int* count) { return m_IndexList.GetIndexCount(flags, count); }

int CASFFile::GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count)
{
    return m_IndexList.GetAllIndex(flags, indexes, frames, capacity, count);
}

int CASFFile::BaseParseFile(IFileManipPtr& file, IIndexCallBack* callback, bool bHasCallback)
{
    (void)bHasCallback;
    m_IndexList.SetBaseRead(true);
    return ParseFile(file, callback);
}

// Takes the entry from the index list's own cursor and reads it through GetFrameByIndex, which
// refills index from the stored entry. The offset is written only when the frame could be read.
int CASFFile::ReadOneFrame(int64_t* offset, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (offset == nullptr || frame == nullptr) return QN_ERROR_PARAMETER;
    QN_INDEX_INFO index;
    std::memset(&index, 0, sizeof index);
    const int rc = m_IndexList.GetIndexInfo(index);
    if (rc != 0) return rc;
    const int got = GetFrameByIndex(&index, frame, extension);
    if (got != 0) return got;
    *offset = index.frameOffset;
    return 0;
}

// Only time 0 is accepted, as a rewind to the first entry; any other time returns -1 and leaves
// the cursor alone.
int CASFFile::SeekByTime(unsigned int time)
{
    if (time != 0) return -1;
    m_IndexList.SetIndex(0);
    return 0;
}

int CASFFile::SeekByFileOffset(int64_t offset, int mode) { return m_IndexList.SeekByFileOffset(offset, mode); }

// Serves UnwrapHikFrame, which hands this object to the HIK PS reader as its callback and looks at
// m_bGotInnerFrame straight after. When one call reports several frames, the last one stays.
int CASFFile::OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    (void)extension;
    if (index == nullptr || frame == nullptr) return 0;
    m_frameInfo = *frame;
    m_indexInfo = *index;
    m_bGotInnerFrame = true;
    return 0;
}

int CASFFile::OnFileInfo(QN_FILE_INFO* fileInfo)
{
    (void)fileInfo;
    return 0;
}

int CASFFile::OnASFPayloadInfo(const ASF_PAYLOAD_INFO& payload)
{
    m_nPassPos.store(payload.nPayloadPos);
    const uint32_t stream = payload.payloadHeader.nStreamNumber;
    try {
        // Stream number 0 is refused outright, so a header slot that holds 0 cannot match a
        // payload.
        if (stream != 0 && stream == m_headerObject.m_streamNumber[1]) {
            // The pieces of one audio object make one frame.
            if (!m_audioPending.empty() &&
                (payload.payloadHeader.nOffsetInfoMediaObject == 0 ||
                 payload.payloadHeader.nMediaObjectNumber != m_audioPending[0].payloadHeader.nMediaObjectNumber)) {
                // Offset 0 starts a new object even when the object number repeats, so two objects
                // with the same number in a row stay two frames.
                CallBackAudioFrame();
            }
            // CallBackAudioFrame leaves the list empty on every path, so the payload then opens a
            // new frame. A total of exactly kMaxFrameBytes still fits.
            if (m_nAudioPendingBytes + payload.payloadHeader.nPayloadLen > kMaxFrameBytes) CallBackAudioFrame();
            m_audioPending.push_back(payload);
            m_nAudioPendingBytes += payload.payloadHeader.nPayloadLen;
            return 0;
        }
        if (stream == 0 || stream != m_headerObject.m_streamNumber[0]) return 0;

        // Objects are told apart by the low 8 bits of their number, the width of
        // m_nPrevMediaNumber: 255 followed by 256 compares 255 with 0 and still begins a new
        // frame.
        const uint8_t number = static_cast<uint8_t>(payload.payloadHeader.nMediaObjectNumber);
        if (!m_bFirstVideoFrame) {
            m_bFirstVideoFrame = true;
            m_nPrevMediaNumber = number;
            m_nCurVideoTime = payload.presTime;
        } else if (number != m_nPrevMediaNumber) {
            m_nPrevMediaNumber = number;
            if (!m_videoPending.empty() && m_videoPending[0].presTime != payload.presTime) {
                const int64_t step = int64_t(payload.presTime) - int64_t(m_videoPending[0].presTime);
                // The time between two frames, rounded to whole frames per second: a step of 40
                // gives (1000 + 20) / 40 = 25, and 33 gives 1016 / 33 = 30. A step backwards, or
                // one of 3000 (2500 / 3000 = 0), keeps the earlier rate.
                const int64_t rate = step > 0 ? (1000 + step / 2) / step : 0;
                if (rate >= 1 && rate <= 99) m_nFrameRate = static_cast<int32_t>(rate);
            }
            // The frame being emitted takes its time stamp from m_nCurVideoTime, so the new
            // object's time may be stored only after this call.
            CallBackVideoFrame();
            m_nCurVideoTime = payload.presTime;
        }
        if (m_nVideoPendingBytes + payload.payloadHeader.nPayloadLen > kMaxFrameBytes) {
            CallBackVideoFrame();
            // CallBackVideoFrame keeps the list when reading runs out of memory; without this
            // clearing the list would go on growing past the limit.
            ClearVideoPending();
        }
        m_videoPending.push_back(payload);
        m_nVideoPendingBytes += payload.payloadHeader.nPayloadLen;
    } catch (const std::bad_alloc&) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;  // the payload is dropped
    }
    return 0;
}

// Gives the first description of a frame, from the header and the payload list, which must not be
// empty. The first payload's key bit decides for the whole frame. Width, height and bit depth are
// provisional: SetPictureAttributes settles them once the bytes have been read.
void CASFFile::GetVideoInfo(const PayloadList& payloads, FrameInfo& frame)
{
    std::memset(&frame, 0, sizeof frame);
    const ASF_VIDEO_MEDIA& media = m_headerObject.m_videoMedia;
    const bool key = payloads[0].payloadHeader.bIsKeyBit != 0;
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.frameSubType = key ? QN_FRAME_SUB_TYPE_VIDEO_I_FRAME : QN_FRAME_SUB_TYPE_VIDEO_P_FRAME;
    frame.width = media.format.width;
    frame.height = media.format.height;
    frame.frameEncodeType = m_headerObject.m_videoEncodeType;
    const uint64_t length = PayloadBytes(payloads);
    frame.streamLen = frame.frameLen = static_cast<int32_t>(length);
    frame.streamType = m_bSVC ? QN_STREAM_TYPE_SVC : QN_STREAM_TYPE_ASF;
    frame.deinterlace = 2;
    frame.timeStamp = static_cast<int32_t>(m_nCurVideoTime);
    frame.nVideoBitDepth = m_nVideoBitDepth;
}

// The frame takes the time of its first payload. The bit rate is the header's byte rate times 8:
// 16000 bytes per second gives 128000.
void CASFFile::GetAudioInfo(const PayloadList& payloads, FrameInfo& frame)
{
    std::memset(&frame, 0, sizeof frame);
    const ASF_AUDIO_MEDIA& media = m_headerObject.m_audioMedia;
    frame.frameType = QN_FRAME_TYPE_AUDIO;
    frame.streamType = QN_STREAM_TYPE_ASF;
    frame.streamLen = frame.frameLen = static_cast<int32_t>(PayloadBytes(payloads));
    frame.timeStamp = static_cast<int32_t>(payloads[0].presTime);
    frame.channels = media.channels;
    frame.samplesPerSec = static_cast<int32_t>(media.samplesPerSec);
    frame.bitsPerSample = 16;
    frame.audioBitrate = media.avgBytesPerSec * 8;
    frame.frameEncodeType = m_headerObject.m_audioEncodeType;
}

// Joins the payloads in scratch, lets the codec step change them there, and copies the result into
// buffer last, since that step can alter the size. The caller must have set frameType,
// frameSubType and frameSeq, which choose the completion. Clearing buffer gives up the previous
// frame's copy, so pointers from an earlier call with the same buffer must no longer be used.
int CASFFile::ReadFrameBytes(const PayloadList& payloads, FrameInfo& frame, CLinkedBuffer& buffer,
                             std::vector<uint8_t>& scratch)
{
    buffer.Clear();
    if (m_frForReadFrameData.IsNull()) return QN_ERROR_FILE_READ;
    const bool aac = frame.frameType == QN_FRAME_TYPE_AUDIO && m_headerObject.m_audioEncodeType == QN_ENCODE_AUDIO_AAC;
    // AAC payloads leave room for the ADTS header in front: for 200 bytes scratch holds 207, and
    // the payloads start at 7.
    const size_t front = aac ? kAdtsHeaderSize : 0;
    const uint64_t length = PayloadBytes(payloads);
    try {
        scratch.resize(static_cast<size_t>(front + length));
    } catch (const std::bad_alloc&) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    size_t at = front;
    for (const ASF_PAYLOAD_INFO& p : payloads) {
        const long n = static_cast<long>(p.payloadHeader.nPayloadLen);
        // The payloads of one frame can lie apart in the file, so each is sought by its own
        // position. One short read fails the whole frame.
        if (!m_frForReadFrameData->SetPos(static_cast<long>(p.nPayloadPos), IFileManipulate::QN_FILE_BEGIN) ||
            m_frForReadFrameData->ReadFile(scratch.data() + at, n) != n) {
            return QN_ERROR_FILE_READ;
        }
        at += static_cast<size_t>(n);
    }
    if (frame.frameType == QN_FRAME_TYPE_VIDEO) {
        m_exProcess.GetIntactFrame(scratch, frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, frame.frameSeq);
        if (!m_headerObject.m_esHeader.empty()) {
            // This points into the header object and is not a copy, so it holds only while this
            // reader lives and its header is left unchanged.
            frame.extDataPtr = const_cast<uint8_t*>(m_headerObject.m_esHeader.data());
            frame.extDataLen = static_cast<uint32_t>(m_headerObject.m_esHeader.size());
        }
    } else if (aac) {
        const std::vector<uint8_t>& config = m_headerObject.m_pAudioCodecData;
        if (CAACHeader::Generate(config.data(), static_cast<int>(config.size()), static_cast<int>(length),
                                 m_aacBuffer) == 0) {
            std::memcpy(scratch.data(), m_aacBuffer, kAdtsHeaderSize);
        } else {
            // Without a usable codec configuration the reserved bytes are taken out again, and the
            // frame begins with its first payload byte.
            scratch.erase(scratch.begin(), scratch.begin() + kAdtsHeaderSize);
        }
    }
    // Payloads whose lengths add up to 0 end here, since there is nothing to copy.
    if (scratch.empty()) return QN_ERROR_FILE_READ;
    uint8_t* copy = buffer.InsertBuffer(scratch.data(), static_cast<unsigned>(scratch.size()));
    if (copy == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    frame.streamPointer = frame.framePointer = copy;
    // The lengths are set anew because completion may have changed the size: the 200 bytes of AAC
    // above count as 207.
    frame.streamLen = frame.frameLen = static_cast<int32_t>(scratch.size());
    return 0;
}

// Key frames set the remembered picture size and bit depth, and the frames after them take these
// over, so frames must come in file order. The parser may be missing, or the frame may carry no
// bytes; the header's values and the default rate then stand in.
void CASFFile::SetPictureAttributes(FrameInfo& frame)
{
    CESParser* parser = EsParser();
    const bool haveBytes = frame.framePointer != nullptr && frame.frameLen > 0;
    // The parser fills a copy, so that only the fields picked below reach the frame.
    FrameInfo parsed = frame;
    if (parser != nullptr && haveBytes) parser->Parse(frame.framePointer, static_cast<uint32_t>(frame.frameLen), parsed);
    if (frame.frameSubType != QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) {
        frame.frameRate = m_nFrameRate == -1 ? kDefaultFrameRate : m_nFrameRate;
        frame.nVideoBitDepth = m_nVideoBitDepth;
        frame.width = m_nWidth;
        frame.height = m_nHeight;
        // The parser tells B frames apart; it never makes a frame a key frame here.
        if (parser != nullptr && haveBytes && parsed.frameSubType != QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) {
            frame.frameSubType = parsed.frameSubType;
        }
        return;
    }
    if (parser != nullptr && haveBytes) {
        if (parsed.nVideoBitDepth != 0) frame.nVideoBitDepth = parsed.nVideoBitDepth;
        // A product of 0 means that the parser lacks the width or the height; both header values
        // are then kept together.
        if (int64_t(parsed.width) * parsed.height != 0) {
            frame.width = parsed.width;
            frame.height = parsed.height;
        }
        // This shows from the next frame on, because GetVideoInfo has already set this frame's
        // stream type.
        m_bSVC = parser->IsSVC();
    }
    m_nVideoBitDepth = frame.nVideoBitDepth;
    m_nWidth = frame.width;
    m_nHeight = frame.height;
    // The rate measured from time stamps goes before the parser's. It can be known even for the
    // first frame, since OnASFPayloadInfo works it out before it emits that frame.
    if (m_nFrameRate != -1) {
        frame.frameRate = m_nFrameRate;
    } else {
        frame.frameRate = parser != nullptr && haveBytes && parsed.frameRate > 0 ? parsed.frameRate : kDefaultFrameRate;
    }
}

// The stored bytes go into work first and the converter adds its output behind them. With 1000
// stored and 1010 converted bytes, frameLen stays 1000, streamPointer is copy + 1000 and streamLen
// is 1010. The frame is changed only after the copy exists; an empty frame counts as success.
int CASFFile::ConvertN264(FrameInfo& frame, CLinkedBuffer& buffer, CDynamicBuffer& work)
{
    if (frame.framePointer == nullptr || frame.frameLen <= 0) return 0;
    const int32_t stored = frame.frameLen;
    work.Clear();
    if (work.AppendBuffer(frame.framePointer, stored, false) != QN_SUCCESS ||
        CLiyuanStream::ParseN264(frame.framePointer, stored, &work) != 0) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    uint8_t* copy = buffer.InsertBuffer(work.GetBuffer(), static_cast<unsigned>(work.GetDataLen()));
    if (copy == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    frame.framePointer = copy;
    frame.streamPointer = copy + stored;
    frame.streamLen = work.GetDataLen() - stored;
    frame.frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
    frame.streamType = QN_STREAM_TYPE_ASF;
    return 0;
}

// A negative answer from the callback stops the reading of bytes, not the indexing: later frames
// are still indexed and reported, but without a frame pointer, and so without parsing or
// unwrapping.
int CASFFile::ReportFrame(QN_INDEX_INFO& index, FrameInfo& frame)
{
    const int rc = m_IndexList.InputFrame(&index, &frame, nullptr);
    if (rc != 0) return rc;
    if (m_pIndexCallBack != nullptr && m_pIndexCallBack->OnIndex(&index, &frame, nullptr) < 0) {
        m_bNeedMemCallBack = false;
    }
    return 0;
}

// The list and its byte count must change together, as the kMaxFrameBytes test relies on the
// count.
void CASFFile::ClearVideoPending()
{
    m_videoPending.clear();
    m_nVideoPendingBytes = 0;
}

void CASFFile::ClearAudioPending()
{
    m_audioPending.clear();
    m_nAudioPendingBytes = 0;
}

// Takes the pending list through the whole chain: describe, read, settle the picture values, find
// the content kind, unwrap, store the payloads, report. The frame number goes up only after the
// payloads are stored, so a frame that cannot be read or stored leaves no gap in the numbers.
int CASFFile::CallBackVideoFrame()
{
    if (m_videoPending.empty()) return QN_ERROR_PARAMETER;
    QN_INDEX_INFO index;
    std::memset(&index, 0, sizeof index);
    index.streamOffset = index.frameOffset = m_videoPending[0].nPayloadPos;
    FrameInfo frame;
    GetVideoInfo(m_videoPending, frame);
    frame.frameSeq = m_nVideoFrameSeq;
    if (m_bNeedMemCallBack) {
        CQNAutoMutexLock lock(m_csFileReadFrameData);
        const int rc = ReadFrameBytes(m_videoPending, frame, m_cbBuffer, m_cbScratch);
        // Out of memory: the payloads go out with the next frame's.
        if (rc == QN_ERROR_SYSTEM_OUT_OF_MEMORY) return rc;
        if (rc != 0) {
            ClearVideoPending();
            return rc;
        }
    }
    // This needs the bytes just read. It works without the lock because by-index reads take their
    // picture values from the index entry and not from these members.
    SetPictureAttributes(frame);
    if (frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) ++m_nKeyFrameNum;
    // Taken before any unwrapping, so it is the size of the completed ASF frame and not of what it
    // wraps.
    if (static_cast<uint32_t>(frame.frameLen) > m_nMaxLen) m_nMaxLen = static_cast<uint32_t>(frame.frameLen);
    const int codec = m_headerObject.m_videoEncodeType;
    {
        // The content kind is read by by-index reads under the same lock.
        CQNAutoMutexLock lock(m_csFileReadFrameData);
        // The kind is settled by the first frame and then holds for the file; until one frame has
        // been reported with success, it is worked out again.
        if (m_nVideoFrames == 0) {
            m_streamType = codec == kCodecHikH264 ? HikContentKind(frame)
                           : codec == kCodecN264  ? QN_STREAM_TYPE_LIYUAN
                                                  : QN_STREAM_TYPE_ASF;
        }
        // A failed conversion does not stop the frame, which goes on as it was read.
        if (m_streamType == QN_STREAM_TYPE_LIYUAN && m_bNeedMemCallBack) ConvertN264(frame, m_cbBuffer, m_pN264cbBuffer);
    }
    const bool haveBytes = frame.framePointer != nullptr && frame.frameLen > 0;
    if (codec == kCodecHikH264 && m_streamType == QN_STREAM_TYPE_HIK_PRIVATE && haveBytes) {
        if (!m_pHikPrivateParser) m_pHikPrivateParser.reset(new (std::nothrow) CHikPrivateStream());
        // The block read in place; the frame keeps its number, the key of its payloads.
        const int32_t seq = frame.frameSeq;
        if (m_pHikPrivateParser) m_pHikPrivateParser->ParseData(&index, &frame);
        frame.frameSeq = seq;
    }
    try {
        CQNAutoMutexLock lock(m_csFileReadFrameData);
        // The swap moves the list without copying it. Making the map entry is the step that can
        // throw, and the list is then still in m_videoPending and is dropped below.
        m_mediaInfoMap[m_nVideoFrameSeq].swap(m_videoPending);
    } catch (const std::bad_alloc&) {
        ClearVideoPending();
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    // After the swap the list is empty but its byte count is not yet 0.
    ClearVideoPending();
    ++m_nVideoFrameSeq;
    const bool hikPs = codec == kCodecHikH264 && m_streamType == QN_STREAM_TYPE_HIK_PS && haveBytes;
    // The payloads are already in the map, so an index entry can be read as soon as it appears.
    // The lock is not held here, so a slow callback does not block by-index reads.
    const int rc = hikPs ? ReportHikPsFrame(index, frame) : ReportFrame(index, frame);
    if (rc == 0) ++m_nVideoFrames;
    return rc;
}

// 00 00 01 BA is the pack start code of an MPEG program stream. A frame without bytes, or with
// fewer than 4, gives 0.
int32_t CASFFile::HikContentKind(const FrameInfo& frame)
{
    const uint8_t* p = frame.framePointer;
    if (p == nullptr || frame.frameLen < 4) return 0;
    if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA) return QN_STREAM_TYPE_HIK_PS;
    if (p[0] == 1 && p[1] == 0 && p[2] == 0 && p[3] == 0) return QN_STREAM_TYPE_HIK_PRIVATE;
    return 0;
}

// The ASF frame itself goes only into the index; the callback hears of the frames inside it. If no
// reader can be made ready, the frame stays indexed, the call still succeeds, and the next frame
// tries again.
int CASFFile::ReportHikPsFrame(QN_INDEX_INFO& index, FrameInfo& frame)
{
    // Into the index first, so that the entries of the frames inside carry its number.
    const int rc = m_IndexList.InputFrame(&index, &frame, nullptr);
    if (rc != 0) return rc;
    if (!m_pHikPsParser) {
        m_pHikPsParser.reset(new (std::nothrow) CHikPsStream());
        if (m_pHikPsParser && !m_pHikPsParser->IsReady()) m_pHikPsParser.reset();
    }
    if (m_pHikPsParser && m_pIndexCallBack != nullptr) m_pHikPsParser->ParseData(&index, &frame, m_pIndexCallBack);
    return 0;
}

// Replaces the record by the frame it wraps. Where no reader can be made, or the content is
// neither HIK kind, the record stays as read. The ASF frame number is put back after unwrapping,
// because the payload maps know the frame by that number.
void CASFFile::UnwrapHikFrame(QN_INDEX_INFO& entry, FrameInfo& record)
{
    if (record.frameType != QN_FRAME_TYPE_VIDEO || m_headerObject.m_videoEncodeType != kCodecHikH264) return;
    if (record.framePointer == nullptr || record.frameLen <= 0) return;
    const int32_t seq = record.frameSeq;
    if (m_streamType == QN_STREAM_TYPE_HIK_PRIVATE) {
        if (!m_pHikPrivateReadParser) m_pHikPrivateReadParser.reset(new (std::nothrow) CHikPrivateStream());
        if (m_pHikPrivateReadParser) m_pHikPrivateReadParser->ParseData(&entry, &record);
        record.frameSeq = seq;
        return;
    }
    if (m_streamType != QN_STREAM_TYPE_HIK_PS) return;
    if (!m_pHikPsReadParser) {
        m_pHikPsReadParser.reset(new (std::nothrow) CHikPsStream());
        if (!m_pHikPsReadParser || !m_pHikPsReadParser->IsReady()) {
            m_pHikPsReadParser.reset();
            return;
        }
        // The demultiplexer takes frames only after a stream map: it learns the stream from
        // the file's first video frame before the first read.
        if (!m_mediaInfoMap.empty() && m_mediaInfoMap.begin()->first != seq) {
            // Described here, not by the pass's picture state, which the pass may be changing.
            FrameInfo first;
            std::memset(&first, 0, sizeof first);
            first.frameType = QN_FRAME_TYPE_VIDEO;
            first.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
            first.frameSeq = m_mediaInfoMap.begin()->first;
            // The first frame needs buffers of its own: reading it into m_readBuffer would clear
            // the bytes that record points to.
            CLinkedBuffer copy;
            std::vector<uint8_t> scratch;
            QN_INDEX_INFO none;
            std::memset(&none, 0, sizeof none);
            if (ReadFrameBytes(m_mediaInfoMap.begin()->second, first, copy, scratch) == 0)
                m_pHikPsReadParser->ParseData(&none, &first, this);
        }
    }
    // Cleared only now, because reading the first frame above can set it through OnIndex as well,
    // and that frame would be taken for the one asked for.
    m_bGotInnerFrame = false;
    m_pHikPsReadParser->ParseData(&entry, &record, this);
    if (!m_bGotInnerFrame) {
        // A frame the demultiplexer cannot place alone (a B frame read without the P frame
        // that opens its group): its PES payloads, beside the ASF frame.
        CDynamicBuffer payloads;
        CPSStream::GetPayloadFromPacket(record.framePointer, record.frameLen, &payloads);
        const int n = payloads.GetDataLen();
        // Added without clearing m_readBuffer, so that framePointer goes on pointing at the ASF
        // frame. With no payload bytes, or no memory, the stream fields stay as they were.
        uint8_t* copy = n > 0 ? m_readBuffer.InsertBuffer(payloads.GetBuffer(), static_cast<unsigned>(n)) : nullptr;
        if (copy != nullptr) {
            record.streamPointer = copy;
            record.streamLen = n;
        }
        return;
    }
    record = m_frameInfo;
    record.frameSeq = seq;
}

// Works like the video side but drops the frame on every failure, out of memory included, so the
// pending list is always empty on return. A dropped frame uses up no number.
void CASFFile::CallBackAudioFrame()
{
    if (m_audioPending.empty()) return;
    QN_INDEX_INFO index;
    std::memset(&index, 0, sizeof index);
    index.streamOffset = index.frameOffset = m_audioPending[0].nPayloadPos;
    FrameInfo frame;
    GetAudioInfo(m_audioPending, frame);
    frame.frameSeq = m_nAudioFrameSeq;
    if (m_bNeedMemCallBack) {
        CQNAutoMutexLock lock(m_csFileReadFrameData);
        if (ReadFrameBytes(m_audioPending, frame, m_cbBuffer, m_cbScratch) != 0) {
            ClearAudioPending();
            return;
        }
    }
    try {
        CQNAutoMutexLock lock(m_csFileReadFrameData);
        // Stored before ReportFrame, so that the payloads are there once the entry can be found.
        m_audioInfoMap[m_nAudioFrameSeq].swap(m_audioPending);
    } catch (const std::bad_alloc&) {
        ClearAudioPending();
        return;
    }
    ClearAudioPending();
    ++m_nAudioFrameSeq;
    if (ReportFrame(index, frame) == 0) ++m_nAudioFrames;
}

// Only index->index is taken from the caller. The stored entry leads by type and frame number to
// the payload list, whose bytes are read, unwrapped and converted as needed; both of the caller's
// structures are written only on success. The bytes stay in read buffers of this object that the
// next call uses again, so they must be used or copied before it.
int CASFFile::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    (void)extension;
    if (index == nullptr || frame == nullptr) return QN_ERROR_PARAMETER;
    QN_INDEX_INFO entry;
    FrameInfo record;
    const int rc = m_IndexList.GetOneIndex(index->index, &entry, &record, nullptr);
    if (rc != 0) return rc;

    // Held to the end: the list is used by reference while the pass may be adding to the maps, and
    // the read buffers and HIK readers are shared by all by-index calls.
    CQNAutoMutexLock lock(m_csFileReadFrameData);
    // Audio and video are numbered separately, each from 1, so a number means something only
    // together with its map.
    const std::map<int32_t, PayloadList>& lists =
        record.frameType == QN_FRAME_TYPE_AUDIO ? m_audioInfoMap : m_mediaInfoMap;
    const auto it = lists.find(record.frameSeq);
    if (it == lists.end()) return QN_ERROR_INVALID_INDEX;
    const int read = ReadFrameBytes(it->second, record, m_readBuffer, m_readScratch);
    if (read != 0) return read;
    UnwrapHikFrame(entry, record);
    if (record.frameType == QN_FRAME_TYPE_VIDEO && m_streamType == QN_STREAM_TYPE_LIYUAN) {
        ConvertN264(record, m_readBuffer, m_pN264readBuffer);
    }
    std::memcpy(frame, &record, sizeof record);
    std::memcpy(index, &entry, sizeof entry);
    return 0;
}

void CASFFile::GetFileInfo(QN_FILE_INFO& info)
{
    std::memset(&info, 0, sizeof info);
    const int64_t size = m_nFileSize.load();
    // This field keeps the low 32 bits: a file of 5368709120 bytes shows 1073741824 here and its
    // full size in filesize64.
    info.filesize = static_cast<uint32_t>(size);
    info.filesize64 = size;
    info.audionum = static_cast<uint32_t>(m_nAudioFrames);
    info.videonum = static_cast<uint32_t>(m_nVideoFrames);
    info.framenum = info.audionum + info.videonum;
    // Whole seconds, rounded down: 255 frames at 25 give 10. Without a measured rate the duration
    // is 0, even though the frames themselves may carry the default rate.
    info.duration = m_nFrameRate > 0 ? static_cast<uint32_t>(m_nVideoFrames / m_nFrameRate) : 0;
    info.keyframenum = static_cast<uint32_t>(m_nKeyFrameNum);
    info.maxframesize = m_nMaxLen;
}

}}  // namespace Kavro::Quarn
