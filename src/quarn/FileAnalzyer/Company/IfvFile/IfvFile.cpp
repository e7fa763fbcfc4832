/*
 * Turns the index tables of an IFV file into a frame index and serves frame bytes from it.
 * ParseFile reads the four header objects in their fixed order, then walks the data segments and
 * passes each table item to CallBackFrame, which checks it, loads its bytes, stores it in
 * m_IndexList and reports it to the callback. m_nFileOffset carries the position from one object
 * to the next. Reads by index go through a second file object, so they do not move the position of
 * the file being parsed.
 */
#include "FileAnalzyer/Company/IfvFile/IfvFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "ParserMethod/ParserCreator.h"
#include "Quarn/Quarn.h"
#include "Tools/FileFactory.h"

namespace Kavro { namespace Quarn {

namespace {

// 86D15241-311D-11D0-A3A4-00A0C90348F6
const uint8_t kVideoPropertyGuid[16] = {0x41, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11,
                                        0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
// 4B1ACBE3-100B-11D0-A39B-00A0C90348F6
const uint8_t kAudioPropertyGuid[16] = {0xE3, 0xCB, 0x1A, 0x4B, 0x0B, 0x10, 0xD0, 0x11,
                                        0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
// 4CFEDB20-75F6-11CF-9C0F-00A0C90349CB
const uint8_t kExtInfoGuid[16] = {0x20, 0xDB, 0xFE, 0x4C, 0xF6, 0x75, 0xCF, 0x11,
                                  0x9C, 0x0F, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
// 1806D474-CADF-4509-A4BA-9AABCB96AAE8
const uint8_t kDataSegmentGuid[16] = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                                      0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};

const int kDefaultFrameRate = 25;

// Compares exactly four bytes, since the ID fields in the file have no terminating zero.
bool IdIs(const char id[4], const char* text) { return std::memcmp(id, text, 4) == 0; }

}  // namespace

CIfvFile::CIfvFile()
    : m_pIndexCallBack(nullptr),
      m_nFileLength(0),
      m_nRealFileSize(0),
      m_nFileOffset(0),
      m_nProcess(0),
      m_nFrameRate(0),
      m_nVideoEncodeType(0),
      m_nAudioEncodeType(0),
      m_nVideoSeq(1),
      m_nAudioSeq(1),
      m_bNeedMemCallBack(true),
      m_bStoped(false)
{
    // The property objects are zeroed so that fields such as timeScale have a defined value before
    // a header has been read.
    std::memset(&m_fileHeaderObject, 0, sizeof m_fileHeaderObject);
    std::memset(&m_videoPropertyObject, 0, sizeof m_videoPropertyObject);
    std::memset(&m_audioPropertyObject, 0, sizeof m_audioPropertyObject);
    std::memset(&m_extInfoObject, 0, sizeof m_extInfoObject);
    std::memset(&m_FileInfo, 0, sizeof m_FileInfo);
}

CIfvFile::~CIfvFile()
{
    CQNAutoMutexLock lock(m_csFileReadFrameData);
    if (!m_frReadFrameData.IsNull()) m_frReadFrameData->CloseFile();
}

// Runs the whole pass on the calling thread. The callback is kept as a plain pointer and is not
// owned, so it must outlive the pass.
int CIfvFile::ParseFile(IFileManipPtr& file, IIndexCallBack* callback)
{
    if (callback == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (file.IsNull() || !file->IsOpen()) return QN_ERROR_PARAMETER;
    m_pIndexCallBack = callback;
    m_nProcess.store(0);
    m_nFileOffset = 0;
    {
        // The lock keeps a reader on another thread from using the pointer while it is replaced.
        // It is released before parsing starts, as GetFramePointer takes it for each frame.
        CQNAutoMutexLock lock(m_csFileReadFrameData);
        m_frReadFrameData = CFileFactory::createFileManipObj(file->GetFileName(), IFileManipulate::READ_ONLY);
        if (m_frReadFrameData.IsNull() || !m_frReadFrameData->IsOpen()) return QN_ERROR_FILE_OPEN;
    }
    const int64_t size = file->GetSize();
    // m_nRealFileSize is the limit for every read, while m_nFileLength serves the progress figure.
    // A negative size counts as 0, which makes the first header read fail.
    m_nRealFileSize = m_nFileLength = size > 0 ? static_cast<uint64_t>(size) : 0;
    m_FileInfo.filesize = static_cast<uint32_t>(m_nFileLength);
    m_FileInfo.filesize64 = static_cast<int64_t>(m_nFileLength);

    int rc = ParseHeader(file);
    if (rc == 0) {
        // The file info is reported whatever the segment walk returns, so a file that breaks off
        // halfway still delivers the totals of the segments finished before that.
        rc = ParseDataSegment(file);
        m_pIndexCallBack->OnFileInfo(&m_FileInfo);
    }
    // Set after a failure or a stop too, so that a caller polling for the end of the pass does not
    // wait forever.
    m_nProcess.store(100);
    m_IndexList.SetIndexComplete(true);
    return rc;
}

bool CIfvFile::ReadObject(IFileManipPtr& file, uint64_t offset, void* object, size_t size, const uint8_t* guid)
{
    // The size is compared with the remaining bytes instead of adding it to offset, so the sum
    // cannot overflow. The first test keeps the subtraction from wrapping below zero.
    if (offset > m_nRealFileSize || size > m_nRealFileSize - offset) return false;
    if (!file->SetPos(static_cast<long>(offset), IFileManipulate::QN_FILE_BEGIN)) return false;
    if (file->ReadFile(object, static_cast<long>(size)) != static_cast<long>(size)) return false;
    // With a GUID given, the object must be at least 16 bytes long and start with it. The caller's
    // memory has already been overwritten when the GUID does not match.
    return guid == nullptr || std::memcmp(object, guid, 16) == 0;
}

void CIfvFile::UpdateProcess()
{
    if (m_nFileLength == 0) {
        m_nProcess.store(0);
    } else if (m_nFileLength >= m_nFileOffset) {
        // Whole percent, rounded down: offset 300 of 1200 gives 25. The multiplication is done in
        // 64 bits. An offset past the end leaves the last value in place.
        m_nProcess.store(static_cast<uint32_t>(m_nFileOffset * 100 / m_nFileLength));
    }
}

// Needs the video and audio property objects, so ParseHeader calls it after reading them. An ID
// not listed here leaves the encode type as it was and creates no parser.
void CIfvFile::SetCodecs()
{
    const char* video = m_videoPropertyObject.compressID;
    if (IdIs(video, "X264") || IdIs(video, "H264")) {
        m_nVideoEncodeType = QN_ENCODE_VIDEO_KV_H264;
        // If the allocation fails the pointer stays null, and CallBackFrame then indexes frames
        // without looking into their bytes.
        if (!m_pEsParser) m_pEsParser.reset(new (std::nothrow) CH264ESParser());
    } else if (IdIs(video, "MP4S") || IdIs(video, "m4s2") || IdIs(video, "M4S2")) {
        m_nVideoEncodeType = QN_ENCODE_VIDEO_MPEG4;
        if (!m_pEsParser) m_pEsParser.reset(new (std::nothrow) CMPEG4ESParser());
    }
    const char* audio = m_audioPropertyObject.compressID;
    if (IdIs(audio, "PCMU")) m_nAudioEncodeType = QN_ENCODE_PCM_MULAW;
    if (IdIs(audio, "PCMA")) m_nAudioEncodeType = QN_ENCODE_AUDIO_G711A;
}

// Each step moves on by the obSize stored in the object, not by the size of the structure, so an
// object with extra bytes at its end is still stepped over correctly. The GUID check of the next
// read shows whether the step landed on the expected object.
int CIfvFile::ParseHeader(IFileManipPtr& file)
{
    if (!ReadObject(file, m_nFileOffset, &m_fileHeaderObject, sizeof m_fileHeaderObject, QN_IFV_ID_STR)) {
        return QN_ERROR_BAD_FORMATTED;
    }
    m_nFileOffset += m_fileHeaderObject.obSize;
    if (m_nFileLength == 0) m_nFileLength = m_fileHeaderObject.fileSize;
    if (!ReadObject(file, m_nFileOffset, &m_videoPropertyObject, sizeof m_videoPropertyObject, kVideoPropertyGuid)) {
        return QN_ERROR_BAD_FORMATTED;
    }
    m_nFileOffset += m_videoPropertyObject.obSize;
    if (!ReadObject(file, m_nFileOffset, &m_audioPropertyObject, sizeof m_audioPropertyObject, kAudioPropertyGuid)) {
        return QN_ERROR_BAD_FORMATTED;
    }
    m_nFileOffset += m_audioPropertyObject.obSize;
    if (!ReadObject(file, m_nFileOffset, &m_extInfoObject, sizeof m_extInfoObject, kExtInfoGuid)) {
        return QN_ERROR_BAD_FORMATTED;
    }
    m_nFileOffset += m_extInfoObject.obSize;
    SetCodecs();
    UpdateProcess();
    return 0;
}

// Handles one segment per round: check its head, index its items, step to the next and refresh the
// totals. A stop request ends the walk with 0, like a normal end.
int CIfvFile::ParseDataSegment(IFileManipPtr& file)
{
    std::vector<IfvIndexItem> items;
    while (!m_bStoped.load() && m_nFileOffset <= m_fileHeaderObject.fileSize) {
        IfvDataSegmentObject segment;
        // Ending exactly at the end of the file is the normal finish. Without this test the read
        // below would report it as an error.
        if (m_nFileOffset >= m_nRealFileSize) return 0;
        if (!ReadObject(file, m_nFileOffset, &segment, sizeof segment, nullptr)) return QN_ERROR_FILE_READ;
        if (std::memcmp(segment.guid, kDataSegmentGuid, 16) != 0) return QN_ERROR_BAD_FORMATTED;
        // A segment that cannot advance or runs past the file ends the walk.
        if (segment.obSize < sizeof segment || segment.obSize > m_nRealFileSize - m_nFileOffset) return 0;

        // Only items wholly inside the segment are used, read a slice at a time.
        const uint64_t room = (segment.obSize - sizeof segment) / sizeof(IfvIndexItem);
        // The count in the file is only an upper limit. With obSize 1000 there is room for (1000 -
        // 48) / 28 = 34 items, so an IndexCount1 of 50 is cut to 34.
        uint64_t count = std::min<uint64_t>(segment.IndexCount1, room);
        uint64_t at = m_nFileOffset + sizeof segment;
        while (count > 0 && !m_bStoped.load()) {
            // A table of 10000 items is read as 4096, 4096 and 1808, which bounds the memory used
            // and lets a stop request take effect between slices.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count, kItemsPerRead));
            try {
                items.resize(n);
            } catch (const std::bad_alloc&) {
                return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
            }
            if (!ReadObject(file, at, items.data(), n * sizeof(IfvIndexItem), nullptr)) return QN_ERROR_FILE_READ;
            // The result is ignored on purpose of the walk: an item that is refused or cannot be
            // read is skipped, and the items after it are still indexed.
            for (const IfvIndexItem& item : items) CallBackFrame(item);
            count -= n;
            at += n * sizeof(IfvIndexItem);
        }
        m_nFileOffset += segment.obSize;
        UpdateProcess();
        // Both sequence counters start at 1, so 1 is taken off for the video count and 2 for the
        // sum of both.
        const uint32_t frames = m_nVideoSeq - 1;
        m_FileInfo.videonum = frames;
        m_FileInfo.framenum = m_nVideoSeq + m_nAudioSeq - 2;
        // Whole seconds, based on the rate of the latest indexed frame: 1010 frames at 25 give 40.
        m_FileInfo.duration = m_nFrameRate != 0 ? frames / m_nFrameRate : 0;
    }
    return 0;
}

int CIfvFile::GetFramePointer(const QN_INDEX_INFO& entry, FrameInfo& frame, CLinkedBuffer& buffer,
                              std::vector<uint8_t>& scratch)
{
    // Covers seek and read together; another thread seeking in between would make this read return
    // the wrong bytes.
    CQNAutoMutexLock lock(m_csFileReadFrameData);
    // Drops the previous frame in this buffer, so a pointer handed out earlier from the same
    // buffer must no longer be used.
    buffer.Clear();
    frame.streamPointer = frame.framePointer = nullptr;
    if (m_frReadFrameData.IsNull()) return -1;
    const long length = frame.frameLen;
    try {
        scratch.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (length <= 0 || !m_frReadFrameData->SetPos(static_cast<long>(entry.frameOffset), IFileManipulate::QN_FILE_BEGIN) ||
        m_frReadFrameData->ReadFile(scratch.data(), length) != length) {
        return QN_ERROR_FILE_READ;
    }
    // The frame gets the copy held by the buffer, not scratch, which is overwritten by the next
    // read.
    uint8_t* copy = buffer.InsertBuffer(scratch.data(), static_cast<unsigned>(length));
    if (copy == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    frame.streamPointer = frame.framePointer = copy;
    return 0;
}

// Checks come first, so a refused item uses no sequence number. The pass and the readers by index
// have separate buffers, so neither clears the other's frame.
int CIfvFile::CallBackFrame(const IfvIndexItem& item)
{
    if (m_pIndexCallBack == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    // Frames that run past the file are not indexed.
    if (item.frameSize == 0 || item.frameSize > kMaxFrameBytes || item.frameOffset > m_nRealFileSize ||
        item.frameSize > m_nRealFileSize - item.frameOffset) {
        return QN_ERROR_BAD_FORMATTED;
    }
    QN_INDEX_INFO index;
    std::memset(&index, 0, sizeof index);
    index.streamOffset = index.frameOffset = item.frameOffset;
    FrameInfo frame;
    std::memset(&frame, 0, sizeof frame);
    frame.frameType = QN_FRAME_TYPE_VIDEO;
    frame.streamType = QN_STREAM_TYPE_IFV;
    const bool key = item.frameType == kKeyFrameType;
    frame.frameSubType = key ? QN_FRAME_SUB_TYPE_VIDEO_I_FRAME : QN_FRAME_SUB_TYPE_VIDEO_P_FRAME;
    frame.frameEncodeType = static_cast<int32_t>(m_nVideoEncodeType);
    frame.streamLen = frame.frameLen = static_cast<int32_t>(item.frameSize);
    if (m_bNeedMemCallBack) {
        const int rc = GetFramePointer(index, frame, m_cbBuffer, m_cbScratch);
        if (rc != 0) return rc;
    }
    const uint32_t scale = m_videoPropertyObject.timeScale;
    // Integer division drops the remainder: timeStamp 5000 with timeScale 30 gives 166. A scale of
    // 0 gives 0 instead of dividing by zero.
    frame.timeStamp = scale != 0 ? static_cast<int32_t>(item.timeStamp / scale) : 0;
    frame.frameSeq = static_cast<int32_t>(m_nVideoSeq++);
    if (m_pEsParser && frame.framePointer != nullptr) {
        // The parser works on a copy, so only the fields picked out below can change the frame.
        FrameInfo parsed = frame;
        m_pEsParser->Parse(frame.framePointer, static_cast<uint32_t>(frame.frameLen), parsed);
        frame.frameRate = parsed.frameRate;
        frame.width = parsed.width;
        frame.height = parsed.height;
        // The item says which frames are key frames; the parser tells B frames apart.
        if (!key && parsed.frameSubType != QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) frame.frameSubType = parsed.frameSubType;
    }
    // Applies when there is no parser, no frame bytes or no rate in the stream. It also keeps
    // m_nFrameRate above zero for the duration.
    if (frame.frameRate <= 0) frame.frameRate = kDefaultFrameRate;
    frame.deinterlace = 2;
    m_nFrameRate = static_cast<uint32_t>(frame.frameRate);
    m_FileInfo.maxframesize = std::max<uint32_t>(m_FileInfo.maxframesize, item.frameSize);
    if (key) ++m_FileInfo.keyframenum;
    // Stored before it is reported, so the callback does not hear of a frame that the index
    // refused.
    const int rc = m_IndexList.InputFrame(&index, &frame, nullptr);
    if (rc != 0) return rc;
    // A negative answer means the callback wants no more frame data. Later frames are still
    // indexed and reported, but without bytes, and so without the parser's rate and picture size.
    if (m_pIndexCallBack->OnIndex(&index, &frame, nullptr) < 0) m_bNeedMemCallBack = false;
    return 0;
}

// Does no work and reports success; the callback is not called.
int CIfvFile::ParseSlice(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t size)
{
    (void)file;
    (void)callback;
    (void)offset;
    (void)size;
    return 0;
}

int CIfvFile::GetProcess(int* process)
{
    if (process == nullptr) return QN_ERROR_PARAMETER;
    *process = static_cast<int>(m_nProcess.load());
    return 0;
}

// Takes the wanted number from index->index and fills both structures only on success. A failed
// lookup leaves them untouched, and a failed read clears just the frame's two pointers.
int CIfvFile::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    (void)extension;
    if (index == nullptr || frame == nullptr) return QN_ERROR_PARAMETER;
    QN_INDEX_INFO entry;
    FrameInfo record;
    const int rc = m_IndexList.GetOneIndex(index->index, &entry, &record, nullptr);
    if (rc != 0) return rc;
    // GetFramePointer locks the same mutex again, so it has to allow repeated locking by one
    // thread. The returned bytes live in m_readBuffer and last until the next call.
    CQNAutoMutexLock lock(m_csFileReadFrameData);
    const int read = GetFramePointer(entry, record, m_readBuffer, m_readScratch);
    if (read != 0) {
        frame->streamPointer = frame->framePointer = nullptr;
        return read;
    }
    std::memcpy(frame, &record, sizeof record);
    std::memcpy(index, &entry, sizeof entry);
    return 0;
}

int CIfvFile::StopParse()
{
    // Only sets an atomic flag, so it can be called from another thread. The walk checks it before
    // each segment and each slice.
    m_bStoped.store(true);
    return 0;
}

int CIfvFile::GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    (void)extension;
    // The extension is never filled in. The stored record is returned without reading the file;
    // GetFrameByIndex is the call that loads the bytes.
    return m_IndexList.GetOneIndex(number, index, frame, nullptr);
}

int CIfvFile::GetIndexCount(int flags, int* count) { return m_IndexList.GetIndexCount(flags, count); }

int CIfvFile::GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count)
{
    return m_IndexList.GetAllIndex(flags, indexes, frames, capacity, count);
}

int CIfvFile::BaseParseFile(IFileManipPtr& file, IIndexCallBack* callback, bool bHasCallback)
{
    (void)file;
    (void)callback;
    (void)bHasCallback;
    return -1;
}

int CIfvFile::ReadOneFrame(int64_t* offset, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    (void)offset;
    (void)frame;
    (void)extension;
    return -1;
}

int CIfvFile::SeekByTime(unsigned int time)
{
    (void)time;
    return -1;
}

int CIfvFile::SeekByFileOffset(int64_t offset, int mode)
{
    (void)offset;
    (void)mode;
    return -1;
}

}}  // namespace Kavro::Quarn
