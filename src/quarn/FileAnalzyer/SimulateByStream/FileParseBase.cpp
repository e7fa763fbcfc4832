/*
 * Feeds a file through a stream reader and turns the frames it reports into an index, a time
 * range, or frames handed out one at a time. Full and slice passes use m_pQuarn for everything;
 * the base read finds the first and last times with it, then may index with a second reader,
 * m_pQuarnIndex. The mode set on a reader before it is fed decides what OnFrame does with its
 * frames. Frame offsets are a view position plus m_nSliceStartPos or m_BeginPos, so the base, the
 * file position and the cleared view must change together. m_csRead guards the frame reads and
 * seeks.
 */
#include "FileAnalzyer/SimulateByStream/FileParseBase.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Quarn/Quarn.h"
#include "Tools/FileFactory.h"
#include "Tools/QNSystem.h"

namespace Kavro { namespace Quarn {

namespace {
const int64_t kKiB64 = 65536;
const int64_t kMiB = 1048576;
const int64_t kProbeRead = 4096;
// A reader's wish of this size or more is not granted; the present buffer is filled instead.
const int64_t kMaxWish = 5242880;
const int64_t kForwardRead = 655360;

bool IsKeyFrame(int subType)
{
    return subType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME || subType == QN_FRAME_SUB_TYPE_VIDEO_JPEG_FRAME ||
           subType == QN_FRAME_SUB_TYPE_VIDEO_SMART_I_FRAME || subType == QN_FRAME_SUB_TYPE_VIDEO_SMART_I_NORENDER;
}

// a * b / c without overflow in the product; c is not 0.
int64_t MulDiv(int64_t a, int64_t b, int64_t c)
{
    return static_cast<int64_t>(static_cast<__int128>(a) * b / c);
}

void* ModeValue(int mode) { return reinterpret_cast<void*>(static_cast<intptr_t>(mode)); }

bool Allocate(std::vector<uint8_t>& buffer, int64_t size)
{
    try {
        buffer.resize(static_cast<size_t>(size));
    } catch (...) {
        return false;
    }
    return true;
}

// Reads want bytes (or fewer at the end) into buffer; the count read, 0 at the end.
long ReadInto(IFileManipPtr& file, std::vector<uint8_t>& buffer, int64_t want)
{
    // A wish larger than the buffer is cut to it, so the read cannot run past its end.
    if (want > static_cast<int64_t>(buffer.size())) want = static_cast<int64_t>(buffer.size());
    if (want <= 0) return 0;
    const long n = file->ReadFile(buffer.data(), static_cast<long>(want));
    return n < 0 ? -1 : n;
}
}  // namespace

CFileParseBase::CFileParseBase()
    : m_pQuarn(nullptr),
      m_pIndexCallBack(nullptr),
      m_nFileSize(0),
      m_nCurPos(0),
      m_nProcess(0),
      m_nSliceStartPos(0),
      m_nSliceLength(0),
      m_nFrameRate(0),
      m_bStopParse(false),
      m_bParseFileInfoSucceed(false),
      m_nStartTime(-1),
      m_nEndTime(-1),
      m_nStartAudioTime(-1),
      m_pQuarnIndex(nullptr),
      m_pucBuffer(nullptr),
      m_nBufferLen(0),
      m_bGotFrame(false),
      m_BeginPos(-1),
      m_bIndexGotIframe(false),
      m_nDuration(0),
      m_bHaveAudio(false),
      m_bHaveVideo(false),
      m_bHavaData(false),
      m_nSmartPPos(-1),
      m_nCurrentVideoFrameID(1),
      m_nStreamType(0),
      m_bPreIndexGotFrame(false),
      m_bFlushed(false),
      m_bPassRunning(false)
{
    std::memset(&m_FileInfo, 0, sizeof m_FileInfo);
}

// A stopped index pass returns with m_pQuarnIndex still allocated, so both readers are freed here.
CFileParseBase::~CFileParseBase()
{
    delete m_pQuarn;
    m_pQuarn = nullptr;
    delete m_pQuarnIndex;
    m_pQuarnIndex = nullptr;
    if (!m_fileForReadData.IsNull()) m_fileForReadData->CloseFile();
    delete[] m_pucBuffer;
    m_pucBuffer = nullptr;
    m_fixBuffer.Clear();
}

// ---- shared steps ----

bool CFileParseBase::ReadsThroughIndex()
{
    // AVI and WAV get a full pass in place of the base read, and their sequential reads and offset
    // seeks go through m_IndexList.
    if (m_pQuarn == nullptr) return false;
    const int type = m_pQuarn->GetType();
    return type == QN_STREAM_TYPE_AVI || type == QN_STREAM_TYPE_WAV;
}

int64_t CFileParseBase::RecalcTime(int32_t t) const
{
    const int64_t s = m_FileInfo.fileStartTime;
    // Up to a second before the start counts as jitter and is kept; anything earlier is taken as a
    // wrapped clock. With s = 5000, t = 4500 comes back unchanged, while t = 4000 gets
    // kClockWrapMs added. The unsigned sum avoids signed overflow.
    if (t >= s || static_cast<int64_t>(t) + 1000 > s) return t;
    return static_cast<int32_t>(static_cast<uint32_t>(t) + static_cast<uint32_t>(kClockWrapMs));
}

int64_t CFileParseBase::RecalcTimeStamp(FrameInfo* frame)
{
    return frame == nullptr ? 0 : RecalcTime(frame->timeStamp);
}

void CFileParseBase::CalcDuration(QN_FILE_INFO& info)
{
    // Unsigned 32-bit subtraction gives the right span across a wrap: start 4294966296 and end
    // 4000 give 5000 ms, so 5 seconds. Fractions of a second are dropped.
    const uint32_t end = static_cast<uint32_t>(info.fileEndTime);
    const uint32_t start = static_cast<uint32_t>(info.fileStartTime);
    info.duration = (end - start) / 1000;
}

// Counts a frame into the file totals. Damaged frames still raise maxframesize but are not
// counted. Duration is summed in milliseconds here and divided by 1000 when a pass reports it.
void CFileParseBase::ParseFileInfo(const FrameInfo* frame)
{
    const uint32_t len = frame->frameLen > 0 ? static_cast<uint32_t>(frame->frameLen) : 0;
    m_FileInfo.maxframesize = std::max(m_FileInfo.maxframesize, len);
    if (frame->errorFlags != 0) return;
    ++m_FileInfo.framenum;
    if (frame->frameType == QN_FRAME_TYPE_AUDIO) {
        ++m_FileInfo.audionum;
    } else if (frame->frameType == QN_FRAME_TYPE_VIDEO) {
        ++m_FileInfo.videonum;
        if (IsKeyFrame(frame->frameSubType)) {
            ++m_FileInfo.keyframenum;
            m_nFrameRate = frame->frameRate;
        }
        // The rate comes from the latest key frame, so video before the first one adds nothing. A
        // rate of 25 adds 40 ms a frame, a rate of 30 adds 33.
        if (m_nFrameRate > 0) m_FileInfo.duration += static_cast<uint32_t>(1000 / m_nFrameRate);
    }
}

// Turns view positions into file offsets. base must be the file offset where feeding the cleared
// view began: base 1048576 and a frame start of 200 give 1048776.
void CFileParseBase::FramePositions(CLogicData& view, int64_t base, QN_INDEX_INFO& info)
{
    std::memset(&info, 0, sizeof info);
    int64_t streamStart = 0;
    int64_t frameStart = 0;
    view.GetKeyPos(streamStart, frameStart);
    info.streamOffset = base + streamStart;
    info.frameOffset = base + frameStart;
}

void CFileParseBase::UpdateProgress(int64_t total)
{
    // A total of 0 would divide by zero. The value is held at 99 at most, because 100 is left for
    // the passes to store when they finish; 500 of 1000 bytes shows as 49.
    if (total == 0 || m_nCurPos <= 0) return;
    double p = static_cast<double>(m_nCurPos - 1) * 100.0 / static_cast<double>(total);
    if (p > 99) p = 99;
    if (p < 0) p = 0;
    m_nProcess.store(static_cast<int32_t>(p));
}

void CFileParseBase::SetMode(IStreamAnalzyer* reader, int mode)
{
    if (reader != nullptr) reader->SetCallBackUserData(ModeValue(mode));
}

void CFileParseBase::OpenReadFile(IFileManipPtr& file)
{
    CQNAutoMutexLock lock(m_csRead);
    // A second handle on the same file lets frame reads move their position without disturbing the
    // pass that is reading through file.
    m_fileForReadData = CFileFactory::createFileManipObj(file->GetFileName(), IFileManipulate::READ_ONLY);
}

// After a full or slice pass the main reader and its view hold the pass's state: frame
// reads start afresh from the beginning of the file.
void CFileParseBase::ResetReadSide()
{
    CQNAutoMutexLock lock(m_csRead);
    // The emptied view, base 0 and file position 0 have to agree; if one were left out, the
    // offsets of later frames would be shifted.
    SeekClear();
    m_nSliceStartPos = 0;
    SetReadPos(0);
}

int CFileParseBase::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode)
{
    if (frame == nullptr) return QN_ERROR_PARAMETER;
    const intptr_t m = reinterpret_cast<intptr_t>(mode);
    if (m == CALLBACK_USE_COMMON) return OnFrameCommon(frame, extension);
    // The base modes are tested as one range, so their values must stay contiguous between these
    // two. Other modes are accepted and ignored.
    if (m >= CALLBACK_USE_BASE_BEGIN_TIME && m <= CALLBACK_USE_BASE_PRE_INDEX_GOT_FRAME) {
        return OnFrameBase(frame, extension, static_cast<int>(m));
    }
    return QN_SUCCESS;
}

int CFileParseBase::OnFrameCommon(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    QN_INDEX_INFO info;
    FramePositions(m_logicData, m_nSliceStartPos, info);
    ParseFileInfo(frame);
    // The list takes the frame before the callback hears of it, and a frame the list refuses is
    // not announced.
    const int rc = m_IndexList.InputFrame(&info, frame, extension);
    if (rc != QN_SUCCESS || m_pIndexCallBack == nullptr) return rc;
    const int enc = frame->nEncryptType;
    // The list has stored the frame with its encryption fields. The callback gets a copy marked as
    // plain, because the data is already decrypted; the copy lives on the stack and is gone once
    // OnIndex returns.
    if ((enc == 1 || enc == 8 || enc == 9) && frame->bHasDecrypt) {
        FrameInfo plain;
        std::memcpy(&plain, frame, sizeof plain);
        plain.nEncryptType = 0;
        plain.nEncryptLen = 0;
        return m_pIndexCallBack->OnIndex(&info, &plain, extension);
    }
    return m_pIndexCallBack->OnIndex(&info, frame, extension);
}

int CFileParseBase::OnFrameBase(FrameInfo* frame, ExtKVAVIFrameInfo* extension, int mode)
{
    QN_INDEX_INFO info;
    switch (mode) {
    case CALLBACK_USE_BASE_FRAME:
        // Ends the feeding loop in ReadOneFrame; the frame is then queued just as in the two time
        // modes.
        m_bGotFrame = true;
        // fall through
    case CALLBACK_USE_BASE_BEGIN_TIME:
    case CALLBACK_USE_BASE_END_TIME:
        FramePositions(m_logicData, m_nSliceStartPos, info);
        m_frameStore.InputFileFrame(&info, frame, extension);
        break;
    case CALLBACK_USE_BASE_INDEX:
        // The index reader began at m_BeginPos and has its own view. m_nSliceStartPos would be
        // wrong here, since seeks on the read side may move it during the index pass.
        FramePositions(m_logicDataIndex, m_BeginPos, info);
        ParseFileInfo(frame);
        OnBaseParseIndex(&info, frame, extension);
        break;
    case CALLBACK_USE_BASE_PRE_INDEX_GOT_FRAME:
        // The first frame with a known codec ends the probe in BaseParseIndex; the frame itself is
        // not kept.
        if (frame->frameEncodeType != 0) m_bPreIndexGotFrame = true;
        break;
    default:
        break;
    }
    return QN_SUCCESS;
}

// Chooses what the base index announces. An audio-only file reports all its frames; otherwise
// nothing is reported before the first key frame, and after it video only. Frames held back here
// have already been counted by ParseFileInfo.
void CFileParseBase::OnBaseParseIndex(QN_INDEX_INFO* info, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (m_pIndexCallBack == nullptr) return;
    if (m_bHaveAudio && !m_bHaveVideo) {
        m_pIndexCallBack->OnIndex(info, frame, extension);
        return;
    }
    const bool video = frame->frameType == QN_FRAME_TYPE_VIDEO;
    if (!m_bIndexGotIframe) {
        if (!video || !IsKeyFrame(frame->frameSubType)) return;
        m_bIndexGotIframe = true;
    }
    if (video) m_pIndexCallBack->OnIndex(info, frame, extension);
}

// ---- full and slice passes ----

int CFileParseBase::RunPass(IFileManipPtr& file, std::vector<uint8_t>& buffer, int64_t total, int64_t budget)
{
    int rc = QN_SUCCESS;
    int64_t left = budget;
    SetMode(m_pQuarn, CALLBACK_USE_COMMON);
    while (!m_bStopParse.load() && left > 0) {
        // The last read is trimmed to what is left of the budget: a slice of 2.5 MiB with a 1 MiB
        // buffer reads 1, 1 and 0.5 MiB.
        const long n = ReadInto(file, buffer, std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
        if (n <= 0) break;
        left -= n;
        if (m_pQuarn != nullptr) {
            const int joined = m_logicData.JoinData(buffer.data(), static_cast<int>(n));
            if (joined != QN_SUCCESS) {
                rc = joined;
                break;
            }
            rc = m_pQuarn->ParseData(&m_logicData, this);
        }
        m_nCurPos += n;
        UpdateProgress(total);
    }
    // The reader may still hold the last frame, waiting for the start of the next one. The flush
    // delivers it, also after a stop or a failed join.
    if (m_pQuarn != nullptr) m_pQuarn->FlushBuffer(&m_logicData, this);
    return rc;
}

int CFileParseBase::ParseFile(IFileManipPtr& file, IIndexCallBack* callback)
{
    if (file.IsNull()) return QN_ERROR_PARAMETER;
    std::vector<uint8_t> buffer;
    // Steps that can fail for lack of memory come before m_bPassRunning is set, so an early return
    // does not leave reads and seeks blocked.
    if (!Allocate(buffer, kKiB64) || m_logicData.Init(131072) != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (m_pQuarn != nullptr && m_pQuarn->Init() != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    // From here ReadOneFrame and SeekByTime refuse work that would share m_pQuarn and its view
    // with the pass. Types read through the index are still served.
    m_bPassRunning.store(true);
    m_pIndexCallBack = callback;
    // Set before the pass rather than after it, so that files read through the index can hand out
    // frames while the list is still growing.
    m_bParseFileInfoSucceed.store(true);
    const int64_t size = file->GetSize();
    m_nFileSize = size;
    // This field holds just the low 32 bits, so a 5 GiB file shows as 1 GiB; filesize64 has the
    // full size.
    m_FileInfo.filesize = static_cast<uint32_t>(size);
    m_FileInfo.filesize64 = size;
    m_nProcess.store(0);
    OpenReadFile(file);

    const int rc = RunPass(file, buffer, m_nFileSize, INT64_MAX);
    if (callback != nullptr) {
        m_FileInfo.duration /= 1000;
        callback->OnFileInfo(&m_FileInfo);
    }
    m_nCurPos = m_nFileSize;
    m_IndexList.SetIndexComplete(true);
    // The read side is reset before m_bPassRunning drops, so the next ReadOneFrame does not start
    // on the pass's leftover view.
    ResetReadSide();
    m_nProcess.store(100);
    m_bPassRunning.store(false);
    return rc;
}

int CFileParseBase::ParseSlice(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t size)
{
    if (file.IsNull() || offset < 0 || size <= 0) return QN_ERROR_PARAMETER;
    // Taking the slice's start as the base makes the indexed offsets absolute in the file, not
    // relative to the slice.
    m_nSliceStartPos = offset;
    m_nSliceLength = size;
    std::vector<uint8_t> buffer;
    if (!Allocate(buffer, kMiB) || m_logicData.Init(2097152) != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (m_pQuarn != nullptr && m_pQuarn->Init() != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    m_bPassRunning.store(true);
    m_pIndexCallBack = callback;
    const int64_t fileSize = file->GetSize();
    m_nFileSize = std::min(size, fileSize);
    m_FileInfo.filesize = static_cast<uint32_t>(fileSize);
    m_FileInfo.filesize64 = fileSize;
    m_nProcess.store(0);
    OpenReadFile(file);

    int rc = QN_SUCCESS;
    if (file->SetPos(static_cast<long>(offset), IFileManipulate::QN_FILE_BEGIN)) {
        rc = RunPass(file, buffer, m_nSliceLength, size);
    }
    m_nProcess.store(100);
    m_nCurPos = m_nFileSize;
    ResetReadSide();
    m_bPassRunning.store(false);
    return rc;
}

int CFileParseBase::GetProcess(int* process)
{
    if (process == nullptr) return QN_ERROR_PARAMETER;
    *process = m_nProcess.load();
    return QN_SUCCESS;
}

int CFileParseBase::StopParse()
{
    // The loops test the flag between reads, so a block already given to the reader is finished
    // first. Frame reads that need more data and time seeks that have to probe also fail while it
    // is set.
    m_bStopParse.store(true);
    return QN_SUCCESS;
}

int CFileParseBase::GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    const int rc = m_IndexList.GetOneIndex(number, index, frame, extension);
    if (rc != QN_SUCCESS) return rc;
    // The call is virtual, so a class that rebuilds its frames, such as CFLVFile, takes over here.
    return GetFrameByIndex(index, frame, extension);
}

int CFileParseBase::GetIndexCount(int flags, int* count) { return m_IndexList.GetIndexCount(flags, count); }

int CFileParseBase::GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count)
{
    return m_IndexList.GetAllIndex(flags, indexes, frames, capacity, count);
}

// ---- base read ----

int CFileParseBase::BaseParseFile(IFileManipPtr& file, IIndexCallBack* callback, bool bParseBaseIndex)
{
    if (ReadsThroughIndex()) {
        m_IndexList.SetBaseRead(true);
        if (m_pQuarn->GetType() == QN_STREAM_TYPE_WAV) m_FileInfo.bPureAudio = 1;
        return ParseFile(file, callback);
    }
    if (file.IsNull()) return QN_ERROR_PARAMETER;
    m_pIndexCallBack = callback;
    if (m_logicData.Init(2097152) != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (m_pQuarn == nullptr) m_pQuarn = CreateStreamObj();
    if (m_pQuarn == nullptr || m_pQuarn->Init() != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    OpenReadFile(file);
    const int rc = BaseParseInfo(file);
    if (rc != QN_SUCCESS) return rc;
    if (!bParseBaseIndex) return QN_SUCCESS;
    // The field held seconds worked out from the two end times. The index pass sums frame
    // durations into it in milliseconds, so it must start at 0; m_nDuration keeps the seconds for
    // seeks meanwhile.
    m_FileInfo.duration = 0;
    return BaseParseIndex(file);
}

int CFileParseBase::BaseParseInfo(IFileManipPtr& file)
{
    const int64_t size = file->GetSize();
    m_nFileSize = size;
    m_FileInfo.filesize = static_cast<uint32_t>(size);
    m_FileInfo.filesize64 = size;
    // The begin search must come first: the end search relies on the audio and video flags and on
    // the file start time that it sets.
    if (BaseParseBeginTime(file) != QN_SUCCESS) return -1;
    if (BaseParseEndTime(file) != QN_SUCCESS) return -1;
    {
        CQNAutoMutexLock lock(m_csRead);
        SeekClear();
        // Frame reads start at the first usable frame, with the file position and the offset base
        // set to the same place.
        SetReadPos(m_BeginPos);
        m_nSliceStartPos = m_BeginPos;
    }
    if (m_nStartTime != -1 && m_nEndTime != -1) CalcDuration(m_FileInfo);
    m_nDuration = m_FileInfo.duration;
    if (m_pIndexCallBack != nullptr) m_pIndexCallBack->OnFileInfo(&m_FileInfo);
    // Set last, because ReadOneFrame and the seeks refuse to work until the positions and the
    // duration above are in place.
    m_bParseFileInfoSucceed.store(true);
    return QN_SUCCESS;
}

// Reads from the front until a video key frame gives a start time, the file ends or the scan limit
// is passed. Audio alone does not end the search, as video may still follow, so an audio-only file
// is read to its end or to the limit.
int CFileParseBase::BaseParseBeginTime(IFileManipPtr& file)
{
    if (m_pQuarn == nullptr) return -1;
    std::vector<uint8_t> buffer;
    if (!Allocate(buffer, kMiB)) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    file->SetPos(0, IFileManipulate::QN_FILE_BEGIN);
    SeekClear();
    m_nSliceStartPos = 0;
    SetMode(m_pQuarn, CALLBACK_USE_BASE_BEGIN_TIME);
    int64_t readSize = kKiB64;
    int64_t total = 0;
    while (!m_bStopParse.load()) {
        const long n = ReadInto(file, buffer, readSize);
        if (n <= 0) {
            // The reader still holds the last frame of the file.
            m_pQuarn->FlushBuffer(&m_logicData, this);
            GetBeginTimeFromStore();
            break;
        }
        if (m_logicData.JoinData(buffer.data(), static_cast<int>(n)) != QN_SUCCESS) break;
        m_pQuarn->ParseData(&m_logicData, this);
        GetBeginTimeFromStore();
        if (m_nStartTime != -1) break;
        total += readSize;
        if (total > kBeginScanLimit) break;
        // Small reads come first, as the start is often near. After the 17th block of 64 KiB total
        // exceeds 1 MiB and the reads grow to 1 MiB.
        if (total > kMiB) readSize = kMiB;
        CQNSystem::QNSleep(0);
    }
    SeekClear();
    if (m_bHaveAudio && !m_bHaveVideo) {
        // The audio time was kept aside during the scan and becomes the start time only now that
        // no video key frame has turned up.
        if (m_nStartAudioTime != -1) m_nStartTime = m_nStartAudioTime;
        m_FileInfo.bPureAudio = 1;
    }
    if (m_nStartTime == -1) {
        // The callback gets what is known of the file even when the search fails.
        if (m_pIndexCallBack != nullptr) m_pIndexCallBack->OnFileInfo(&m_FileInfo);
        return -1;
    }
    return QN_SUCCESS;
}

// Empties the frame queue into the start position and time. The first audio frame sets both for
// the time being; the first video key frame replaces them, except that a position set by an
// earlier data frame stays.
void CFileParseBase::GetBeginTimeFromStore()
{
    while (!m_bStopParse.load()) {
        int64_t offset = 0;
        FrameInfo frame;
        ExtKVAVIFrameInfo extension;
        std::memset(&extension, 0, sizeof extension);
        if (m_frameStore.GetFileFrame(&offset, &frame, &extension) != QN_SUCCESS) return;
        m_nStreamType = frame.streamType;
        // A frame that only failed decryption still counts, since its type and time stamp are used
        // here and not its content.
        if (frame.errorFlags != 0 && frame.errorFlags != QN_ERROR_FLAGS_DECRYPTION_FAILURE) continue;
        if (frame.frameType == QN_FRAME_TYPE_AUDIO) {
            if (m_bHaveVideo) continue;
            m_bHaveAudio = true;
            if (m_nStartAudioTime == -1) {
                m_BeginPos = offset;
                m_nStartAudioTime = RecalcTimeStamp(&frame);
                m_FileInfo.fileStartTime = m_nStartAudioTime;
            }
        } else if (frame.frameType == QN_FRAME_TYPE_DATA) {
            if (m_BeginPos == -1) {
                m_bHavaData = true;
                m_BeginPos = offset;
            }
        } else if (frame.frameType == QN_FRAME_TYPE_VIDEO && IsKeyFrame(frame.frameSubType)) {
            if (!m_bHaveVideo && !m_bHavaData) m_BeginPos = offset;
            m_bHaveVideo = true;
            // This kind of key frame may fix the start position, but the start time is taken from
            // a later key frame.
            if (frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_SMART_I_NORENDER) continue;
            m_nStartTime = RecalcTimeStamp(&frame);
            m_FileInfo.fileStartTime = m_nStartTime;
            if (m_nStartTime != -1) {
                m_frameStore.Clear();
                return;
            }
        }
    }
    m_frameStore.Clear();
}

// Looks for a usable time among the queued frames and leaves the queue empty. A time of 0 is kept
// as a fallback while the search goes on for another; if there is none, 0 is returned as found.
bool CFileParseBase::GetEndTimeFromStore(int64_t& time)
{
    bool found = false;
    FrameInfo frame;
    while (!m_bStopParse.load() && m_frameStore.GetFileEndFrame(&frame) == QN_SUCCESS) {
        if (frame.errorFlags != 0) continue;
        // With video present the end is measured on video, as the start was, so the duration
        // compares like with like.
        if (m_bHaveVideo && frame.frameType != QN_FRAME_TYPE_VIDEO) continue;
        time = RecalcTimeStamp(&frame);
        found = true;
        if (time != 0) break;
    }
    m_frameStore.Clear();
    return found;
}

// Steps back from the end of the file one window at a time. Each step reads its new
// window and one window of overlap (so a frame cut at the window's start is met whole),
// and the queue is emptied after every window, so the bytes read and the queue stay
// linear in the distance searched.
int CFileParseBase::BaseParseEndTime(IFileManipPtr& file)
{
    if (m_pQuarn == nullptr) return -1;
    SetMode(m_pQuarn, CALLBACK_USE_BASE_END_TIME);
    const int64_t size = m_FileInfo.filesize64;
    // Audio-only files step by 300 bytes, files up to 1 MiB are one window, and larger ones step
    // by 1 MiB.
    int64_t w = (m_bHaveAudio && !m_bHaveVideo) ? 300 : (size <= kMiB ? size : kMiB);
    if (w <= 0) w = size;
    std::vector<uint8_t> buffer;
    if (!Allocate(buffer, std::max<int64_t>(w, 1))) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    int64_t p = size - w;
    int64_t stepEnd = size;
    int64_t total = w;
    while (!m_bStopParse.load()) {
        SeekClear();
        if (!file->SetPos(static_cast<long>(p), IFileManipulate::QN_FILE_BEGIN)) break;
        // Moving the base with the window keeps the queued offsets absolute.
        m_nSliceStartPos = p;
        bool stepFound = false;
        int64_t stepTime = -1;
        int64_t left = stepEnd - p;
        bool ended = false;
        while (left > 0 && !m_bStopParse.load()) {
            const long n = ReadInto(file, buffer, std::min(left, w));
            if (n <= 0) {
                ended = true;
                break;
            }
            left -= n;
            if (m_logicData.JoinData(buffer.data(), static_cast<int>(n)) != QN_SUCCESS) {
                ended = true;
                break;
            }
            m_pQuarn->ParseData(&m_logicData, this);
            // At the step's end the reader still holds the newest frame that began in it.
            if (left == 0) m_pQuarn->FlushBuffer(&m_logicData, this);
            int64_t t = -1;
            // A later block of the same step overwrites the time of an earlier one, so the last
            // block with a usable frame decides.
            if (GetEndTimeFromStore(t)) {
                stepFound = true;
                stepTime = t;
            }
        }
        if (stepFound) {
            m_nEndTime = stepTime;
            m_FileInfo.fileEndTime = stepTime;
            break;
        }
        if (ended || p == 0) break;
        // With a 3 MiB file the first step reads 2 to 3 MiB, the second 1 to 3 and the third 0 to
        // 2. When less than a window is left, w shrinks to it and p becomes 0.
        stepEnd = p + w;
        if (p < w) {
            w = p;
            p = 0;
        } else {
            p -= w;
        }
        total += w;
        if (total > kEndScanLimit) break;
        CQNSystem::QNSleep(0);
    }
    SeekClear();
    if (m_nEndTime == -1) {
        if (m_pIndexCallBack != nullptr) m_pIndexCallBack->OnFileInfo(&m_FileInfo);
        return -1;
    }
    return QN_SUCCESS;
}

// Sizes the next read by what the reader asks for. No wish gives noWish, a huge one gives a full
// buffer, and one in between grows the buffer if needed: 200000 against 65536 enlarges it to
// 200000. A result of 0 means that memory ran out, and the caller stops.
int64_t CFileParseBase::NextReadSize(IStreamAnalzyer* reader, std::vector<uint8_t>& buffer, int64_t noWish)
{
    const int64_t n = reader->GetNeedReadDataLen();
    if (n <= 0) return std::min<int64_t>(noWish, static_cast<int64_t>(buffer.size()));
    if (n >= kMaxWish) return static_cast<int64_t>(buffer.size());
    if (n > static_cast<int64_t>(buffer.size()) && !Allocate(buffer, n)) return 0;
    return n;
}

int CFileParseBase::BaseParseIndex(IFileManipPtr& file)
{
    std::vector<uint8_t> buffer;
    if (!Allocate(buffer, kKiB64)) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    // A reader and view of its own let ReadOneFrame go on using m_pQuarn while the index is built.
    m_pQuarnIndex = CreateStreamObj();
    if (m_pQuarnIndex == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (m_pQuarnIndex->Init() != QN_SUCCESS) {
        delete m_pQuarnIndex;
        m_pQuarnIndex = nullptr;
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    const int t = m_nStreamType;
    if (t == QN_STREAM_TYPE_PS || t == QN_STREAM_TYPE_TS || t == QN_STREAM_TYPE_FLV || t == 31 || t == 145) {
        // In these types the tables that name the codecs may lie before m_BeginPos, so the probe
        // reads from the front of the file until a frame with a known codec comes out.
        file->SetPos(0, IFileManipulate::QN_FILE_BEGIN);
        SetMode(m_pQuarnIndex, CALLBACK_USE_BASE_PRE_INDEX_GOT_FRAME);
        while (!m_bStopParse.load() && !m_bPreIndexGotFrame) {
            const long n = ReadInto(file, buffer, kProbeRead);
            if (n <= 0 || m_logicDataIndex.JoinData(buffer.data(), static_cast<int>(n)) != QN_SUCCESS) break;
            m_pQuarnIndex->ParseData(&m_logicDataIndex, this);
        }
        // The probe keeps what the reader learned of the stream (its tables and codecs).
        // m_bGotFrame belongs to the read side, which may run by now: the probe leaves it.
        if (m_bPreIndexGotFrame) {
            m_pQuarnIndex->SeekClear();
            m_pQuarnIndex->SetVideoNumber(m_nCurrentVideoFrameID);
            m_pQuarnIndex->ClearKeyFrameInfo();
        }
    }
    // The probe's bytes must go, because the offsets reported from here on count from m_BeginPos.
    m_logicDataIndex.ClearBuffer();
    SetMode(m_pQuarnIndex, CALLBACK_USE_BASE_INDEX);
    file->SetPos(static_cast<long>(m_BeginPos), IFileManipulate::QN_FILE_BEGIN);
    m_nCurPos = 0;
    int64_t readSize = kProbeRead;
    while (!m_bStopParse.load()) {
        const long n = ReadInto(file, buffer, readSize);
        if (n <= 0) {
            m_pQuarnIndex->FlushBuffer(&m_logicDataIndex, this);
            break;
        }
        if (m_logicDataIndex.JoinData(buffer.data(), static_cast<int>(n)) != QN_SUCCESS) break;
        m_pQuarnIndex->ParseData(&m_logicDataIndex, this);
        m_nCurPos += n;
        UpdateProgress(m_nFileSize);
        readSize = NextReadSize(m_pQuarnIndex, buffer, kProbeRead);
        if (readSize <= 0) break;
        CQNSystem::QNSleep(0);
    }
    // A stopped pass reports neither 100 percent nor the file info, since its sums cover just part
    // of the file.
    if (m_bStopParse.load()) return QN_SUCCESS;
    m_nProcess.store(100);
    if (m_pIndexCallBack != nullptr) {
        m_FileInfo.duration /= 1000;
        // Later time seeks work with the duration summed over the frames, in seconds.
        m_nDuration = m_FileInfo.duration;
        m_pIndexCallBack->OnFileInfo(&m_FileInfo);
    }
    delete m_pQuarnIndex;
    m_pQuarnIndex = nullptr;
    m_logicDataIndex.ClearBuffer();
    return QN_SUCCESS;
}

// ---- read side ----

bool CFileParseBase::EnsureReadBuffer(uint32_t size)
{
    if (m_pucBuffer != nullptr && m_nBufferLen >= size) return true;
    // The new block is allocated before the old one is freed, so on failure the old buffer and its
    // length stay valid. The old contents are not carried over.
    uint8_t* fresh = new (std::nothrow) uint8_t[size];
    if (fresh == nullptr) return false;
    delete[] m_pucBuffer;
    m_pucBuffer = fresh;
    m_nBufferLen = size;
    return true;
}

// Does for the read side's raw buffer what NextReadSize does for a vector. On 0, ReadOneFrame
// skips the read and goes on as at the end of the file.
int64_t CFileParseBase::NextFrameReadSize()
{
    const int64_t n = m_pQuarn->GetNeedReadDataLen();
    if (n <= 0) return std::min<int64_t>(kKiB64, m_nBufferLen);
    if (n >= kMaxWish) return m_nBufferLen;
    if (n > static_cast<int64_t>(m_nBufferLen) && !EnsureReadBuffer(static_cast<uint32_t>(n))) return 0;
    return n;
}

// Moves the file position only; callers set m_nSliceStartPos to the same value and clear the view.
void CFileParseBase::SetReadPos(int64_t pos)
{
    if (!m_fileForReadData.IsNull()) m_fileForReadData->SetPos(static_cast<long>(pos), IFileManipulate::QN_FILE_BEGIN);
}

// Drops queued frames, buffered bytes and the reader's partial state, then gives the reader the
// current video number back so that numbering goes on. File position and m_nSliceStartPos are
// untouched, so it may run before or after SetReadPos.
void CFileParseBase::SeekClear()
{
    if (m_pQuarn == nullptr) return;
    m_frameStore.Clear();
    m_logicData.ClearBuffer();
    m_bGotFrame = false;
    m_bFlushed = false;
    m_pQuarn->SeekClear();
    m_pQuarn->SetVideoNumber(m_nCurrentVideoFrameID);
    m_pQuarn->ClearKeyFrameInfo();
}

// BackSearchIFrame notes the smart P frame nearest the target on its way back to a key frame. Once
// ReadOneFrame has taken that key frame, reading jumps to the noted frame and leaves out those
// between. The mark is cleared, so the jump happens once per seek.
void CFileParseBase::SmartPFrameSeekReposition()
{
    if (m_nSmartPPos == -1) return;
    SetReadPos(m_nSmartPPos);
    SeekClear();
    m_nSliceStartPos = m_nSmartPPos;
    m_nSmartPPos = -1;
}

int CFileParseBase::ReadOneFrame(int64_t* frameOffset, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    CQNAutoMutexLock lock(m_csRead);
    if (!m_bParseFileInfoSucceed.load()) return -1;
    if (frame == nullptr) return QN_ERROR_PARAMETER;
    // With m_csRead held, the index path below calls GetFrameByIndex, which locks again on the
    // same thread, so the mutex has to be recursive.
    if (ReadsThroughIndex()) {
        QN_INDEX_INFO info;
        const int rc = m_IndexList.GetIndexInfo(info);
        if (rc == QN_SUCCESS) {
            // Through the slot: a class that rebuilds its frames (AVI) does so here too.
            GetFrameByIndex(&info, frame, extension);
            if (frameOffset != nullptr) *frameOffset = info.frameOffset;
        }
        return rc;
    }
    if (m_bPassRunning.load() || m_pQuarn == nullptr) return -1;
    int64_t offset = 0;
    // One block can yield several frames, so the queue is served before more of the file is read.
    if (m_frameStore.GetFileFrame(&offset, frame, extension) == QN_SUCCESS) {
        // Remembered so that SeekClear can pass it on to the reader.
        if (frame->frameType == QN_FRAME_TYPE_VIDEO) m_nCurrentVideoFrameID = frame->frameSeq;
        if (frameOffset != nullptr) *frameOffset = offset;
        return QN_SUCCESS;
    }
    if (m_fileForReadData.IsNull() || !m_fileForReadData->IsOpen()) return -1;
    if (!EnsureReadBuffer(static_cast<uint32_t>(kMiB))) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    SetMode(m_pQuarn, CALLBACK_USE_BASE_FRAME);
    int64_t readSize = NextFrameReadSize();
    while (!m_bGotFrame) {
        if (m_bStopParse.load()) return QN_ERROR_PARAMETER;
        const long n = readSize > 0 ? m_fileForReadData->ReadFile(m_pucBuffer, static_cast<long>(readSize)) : 0;
        if (n <= 0) {
            // At the end of the file the reader is flushed once, which may free its last frame. If
            // the file has ended again with no new bytes since, the end is reported; a successful
            // read clears the flag, so a file that has grown can be read on.
            if (m_bFlushed) return QN_ERROR_READ_FILE_END;
            m_bFlushed = true;
            m_pQuarn->FlushBuffer(&m_logicData, this);
            if (m_bGotFrame) break;
            return QN_ERROR_READ_FILE_END;
        }
        if (m_logicData.JoinData(m_pucBuffer, static_cast<int>(n)) != QN_SUCCESS) return -1;
        m_pQuarn->ParseData(&m_logicData, this);
        m_bFlushed = false;
        if (m_bGotFrame) break;
        readSize = NextFrameReadSize();
    }
    m_bGotFrame = false;
    if (m_frameStore.GetFileFrame(&offset, frame, extension) != QN_SUCCESS) return -1;
    if (frame->frameType == QN_FRAME_TYPE_VIDEO) m_nCurrentVideoFrameID = frame->frameSeq;
    if (frameOffset != nullptr) *frameOffset = offset;
    SmartPFrameSeekReposition();
    return QN_SUCCESS;
}

int CFileParseBase::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    CQNAutoMutexLock lock(m_csRead);
    return GetFrameByIndexLocked(index, frame, extension);
}

// Empties m_fixBuffer first, so pointers from an earlier read by index must not be used after this
// call, even when it fails. A frame length of 0 or less is refused, which gives the later range
// checks a positive length.
int CFileParseBase::LookUpFrame(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    m_fixBuffer.Clear();
    if (index == nullptr || frame == nullptr) return QN_ERROR_PARAMETER;
    const int rc = m_IndexList.GetOneIndex(index->index, index, frame, extension);
    if (rc != QN_SUCCESS) return rc;
    return frame->frameLen > 0 ? QN_SUCCESS : QN_ERROR_PARAMETER;
}

int CFileParseBase::GetFrameByIndexLocked(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    const int rc = LookUpFrame(index, frame, extension);
    if (rc != QN_SUCCESS) return rc;
    const int64_t len = frame->frameLen;
    // The stream bytes must lie inside the frame. Frame offset 1000, stream offset 1040, frame
    // length 540 and stream length 500 give streamAt 40 and end exactly at 540; one byte more is
    // refused.
    const int64_t streamAt = index->streamOffset - index->frameOffset;
    const int64_t streamLen = frame->streamLen;
    if (streamAt < 0 || streamAt > len || streamLen < 0 || streamAt + streamLen > len) return QN_ERROR_PARAMETER;
    if (!Allocate(m_frameCopy, len)) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (m_fileForReadData.IsNull() ||
        !m_fileForReadData->SetPos(static_cast<long>(index->frameOffset), IFileManipulate::QN_FILE_BEGIN)) {
        return QN_ERROR_FILE_READ;
    }
    if (m_fileForReadData->ReadFile(m_frameCopy.data(), static_cast<long>(len)) != static_cast<long>(len)) {
        return QN_ERROR_FILE_READ;
    }
    uint8_t* copy = m_fixBuffer.InsertBuffer(m_frameCopy.data(), static_cast<unsigned int>(len));
    if (copy == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    frame->framePointer = copy;
    frame->streamPointer = copy + streamAt;
    return QN_SUCCESS;
}

// ---- seeks ----

int CFileParseBase::SeekByTime(unsigned int ms)
{
    CQNAutoMutexLock lock(m_csRead);
    if (!m_bParseFileInfoSucceed.load()) return -1;
    if (ReadsThroughIndex()) m_IndexList.SetIndex(0);
    else if (m_bPassRunning.load()) return -1;
    if (m_fileForReadData.IsNull() || !m_fileForReadData->IsOpen()) return -1;
    if (!EnsureReadBuffer(static_cast<uint32_t>(kMiB))) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (m_pQuarn == nullptr) return -1;
    // The start is known from the base read, so no probing is needed.
    if (ms == 0) {
        SetReadPos(m_BeginPos);
        m_nSliceStartPos = m_BeginPos;
        SeekClear();
        return QN_SUCCESS;
    }
    const int type = m_pQuarn->GetType();
    const int64_t D = m_nDuration;
    if (D == 0 || type == 194 || type == QN_STREAM_TYPE_FLV || type == 144) return -1;
    m_pQuarn->SeekClear();
    int64_t A = ms / 1000;
    if (A >= D && D >= 2) A = D - 1;
    const int64_t size = m_FileInfo.filesize64;
    // The first guess assumes an even bit rate: with the start at 0, 100000000 bytes, D = 100 and
    // ms = 25000, A is 25 and o is 25000000. D was checked above, so the division is valid.
    int64_t o = m_BeginPos + MulDiv(A, size - m_BeginPos, D);
    o = std::max<int64_t>(0, std::min(o, size));
    SetReadPos(o);
    SeekClear();
    m_nSliceStartPos = o;
    int64_t lowPos = 0, lowTime = 0, highPos = size, highTime = D;
    bool bisect = false;
    int64_t tolerance = 0;
    int64_t last = A * 1000;
    int equal = 0;
    bool found = false;
    for (int probe = 0; probe < kMaxTimeProbes && !found; ++probe) {
        long time = 0;
        bool timed = false;
        while (!timed) {
            if (m_bStopParse.load()) return -1;
            const long n = m_fileForReadData->ReadFile(m_pucBuffer, static_cast<long>(std::min<int64_t>(kKiB64, m_nBufferLen)));
            if (n < 0) return -1;
            if (n == 0) break;
            if (m_logicData.JoinData(m_pucBuffer, static_cast<int>(n)) != QN_SUCCESS) return -1;
            timed = m_pQuarn->ParseFrameTime(&m_logicData, time);
        }
        // No time between here and the end of the file: the present offset is taken, and the key
        // frame search below does the rest.
        if (!timed) {
            found = true;
            break;
        }
        const int64_t t = (RecalcTime(static_cast<int32_t>(time)) - m_nStartTime) / 1000;
        if (std::llabs(t - A) <= tolerance) {
            found = true;
            break;
        }
        // Probes that keep landing on the same time cannot get closer. After five repeats the
        // tolerance widens to the present distance, so the next probe with that time is accepted.
        equal = t == last ? equal + 1 : 0;
        if (equal > 4) tolerance = std::llabs(t - A);
        if (t > A) {
            highPos = o;
            highTime = t;
            // An error of more than a quarter of A shows that the bit rate is too uneven for
            // interpolation, and halving is used for the rest of the seek. For A = 25 that means
            // above 31 here or below 19 in the other branch.
            if (t > A + A / 4) bisect = true;
            if (bisect) o = lowPos + (o - lowPos) / 2;
            else if (t > lowTime) o = lowPos + MulDiv(A - lowTime, o - lowPos, t - lowTime);
        } else {
            lowPos = o;
            lowTime = t;
            if (t < A - A / 4) bisect = true;
            if (bisect) o = o + (highPos - o) / 2;
            else if (highTime > t) o = o + MulDiv(highPos - o, A - t, highTime - t);
        }
        o = std::max<int64_t>(0, std::min(o, size));
        SetReadPos(o);
        m_nSliceStartPos = o;
        SeekClear();
        last = t;
    }
    if (!found) return -1;
    // Without video there is no key frame to look for, so reading goes on from the offset found.
    if (m_FileInfo.bPureAudio) {
        m_nSliceStartPos = o;
        SetReadPos(o);
        SeekClear();
        return QN_SUCCESS;
    }
    int64_t streamStart = 0, frameStart = 0;
    m_logicData.GetKeyPos(streamStart, frameStart);
    const int64_t at = std::min(o + streamStart, size);
    // Searching backward first puts the start at or before the wanted picture; the forward search
    // is used when that fails. The searches feed the reader, so it is cleared afterwards, while
    // the position they set stays.
    int rc = BackSearchIFrame(at);
    if (rc != QN_SUCCESS) rc = ForwardSearchIFrame(at);
    SeekClear();
    return rc;
}

int CFileParseBase::SeekByFileOffset(int64_t offset, int seekType)
{
    CQNAutoMutexLock lock(m_csRead);
    if (!m_bParseFileInfoSucceed.load()) return -1;
    if (ReadsThroughIndex()) return m_IndexList.SeekByFileOffset(offset, seekType);
    if (m_bPassRunning.load()) return -1;
    if (offset < 0 || offset > m_FileInfo.filesize64 || m_fileForReadData.IsNull() || !m_fileForReadData->IsOpen()) {
        return -1;
    }
    // A precise seek takes the offset as it is and does not look for a key frame.
    if (seekType == QN_SEEK_PRECISE_OFFSET) {
        SetReadPos(offset);
        SeekClear();
        m_nSliceStartPos = offset;
        return QN_SUCCESS;
    }
    if (!EnsureReadBuffer(static_cast<uint32_t>(kMiB))) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (m_pQuarn == nullptr) return -1;
    SeekClear();
    SetReadPos(offset);
    if (m_FileInfo.bPureAudio) {
        m_nSliceStartPos = offset;
        return QN_SUCCESS;
    }
    int rc = BackSearchIFrame(offset);
    if (rc != QN_SUCCESS) rc = ForwardSearchIFrame(offset);
    SeekClear();
    return rc;
}

// Collects the reader's key frame records. Their positions count from the bytes the view still
// holds, so the length it has dropped is added: 65536 dropped and position 100 give 65636. It must
// run before more data is joined, which could change that length.
void CFileParseBase::TakeKeyFrames(std::vector<KeyFrameAt>& out)
{
    const int64_t dropped = m_logicData.GetDeletedLen();
    VIDEO_KEY_FRAME_INFO info;
    while (m_pQuarn->GetVideoKeyFrameInfo(info)) {
        try {
            out.push_back(KeyFrameAt{dropped + info.nVideoFramePos, info.nFrameSubType});
        } catch (...) {
        }
    }
}

// Steps back from pos one window at a time; each step reads its new window and one
// window of overlap, so a key frame cut by the window's start is met whole in the next
// step and the bytes read stay linear in the distance searched.
int CFileParseBase::BackSearchIFrame(int64_t pos)
{
    SeekClear();
    // The callers have made sure of the 1 MiB read buffer; without it the search gives up.
    if (m_nBufferLen < kMiB) return -1;
    int64_t start = pos > kMiB ? pos - kMiB : 0;
    int64_t w = pos > kMiB ? kMiB : pos;
    // The first step reads a little past pos, so that a key frame starting at pos is met.
    int64_t stepEnd = std::min(pos + kKiB64, m_FileInfo.filesize64);
    int64_t total = w;
    while (!m_bStopParse.load()) {
        SeekClear();
        SetReadPos(start);
        std::vector<KeyFrameAt> keys;
        int64_t left = stepEnd - start;
        while (left > 0) {
            // w is 0 when pos is 0; the minimum of 1 keeps the read from asking for nothing.
            const int64_t want = std::min(left, std::max<int64_t>(w, 1));
            if (want > m_nBufferLen && !EnsureReadBuffer(static_cast<uint32_t>(want))) {
                return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
            }
            const long n = m_fileForReadData->ReadFile(m_pucBuffer, static_cast<long>(want));
            if (n <= 0) break;
            left -= n;
            if (m_logicData.JoinData(m_pucBuffer, static_cast<int>(n)) != QN_SUCCESS) return -1;
            m_pQuarn->ParseKeyFrame(&m_logicData, false);
            TakeKeyFrames(keys);
        }
        // Sorted from the highest position down, so the first key frame not beyond pos is the
        // nearest one.
        std::sort(keys.begin(), keys.end(), [](const KeyFrameAt& a, const KeyFrameAt& b) { return a.pos > b.pos; });
        for (const KeyFrameAt& k : keys) {
            const int64_t at = start + k.pos;
            // The first step reads past pos, so it can also meet frames that start after the
            // target.
            if (at > pos) continue;
            if (IsKeyFrame(k.subType)) {
                SetReadPos(at);
                m_nSliceStartPos = at;
                return QN_SUCCESS;
            }
            // Only the first smart P frame met, the one closest to pos, is noted; the search goes
            // on, because decoding still needs a real key frame.
            if (k.subType == QN_FRAME_SUB_TYPE_VIDEO_SMART_P_FRAME && m_nSmartPPos == -1) m_nSmartPPos = at;
        }
        if (start == 0) return -1;
        stepEnd = start + w;
        if (start < w) {
            w = start;
            start = 0;
        } else {
            start -= w;
        }
        total += w;
        if (total > kEndScanLimit) return -1;
        CQNSystem::QNSleep(0);
    }
    return -1;
}

// Reads on from pos in blocks of up to 640 KiB until one brings a key frame. The limit is tested
// before a read, so the last block may go past it.
int CFileParseBase::ForwardSearchIFrame(int64_t pos)
{
    SeekClear();
    SetReadPos(pos);
    int64_t total = 0;
    while (!m_bStopParse.load() && total < kForwardSearchLimit) {
        const long n = m_fileForReadData->ReadFile(m_pucBuffer, static_cast<long>(std::min<int64_t>(kForwardRead, m_nBufferLen)));
        if (n <= 0) return -1;
        total += n;
        if (m_logicData.JoinData(m_pucBuffer, static_cast<int>(n)) != QN_SUCCESS) return -1;
        m_pQuarn->ParseKeyFrame(&m_logicData, true);
        std::vector<KeyFrameAt> keys;
        TakeKeyFrames(keys);
        const KeyFrameAt* newest = nullptr;
        for (const KeyFrameAt& k : keys) {
            if (newest == nullptr || k.pos > newest->pos) newest = &k;
        }
        if (newest != nullptr && IsKeyFrame(newest->subType)) {
            // The view was cleared at pos, so positions count from there, and the sum is the file
            // offset that both the read position and the base need.
            SetReadPos(pos + newest->pos);
            m_nSliceStartPos = pos + newest->pos;
            return QN_SUCCESS;
        }
    }
    return -1;
}

}}  // namespace Kavro::Quarn
