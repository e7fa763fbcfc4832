/*
 * Runs the parsing pass that the audio formats share and serves the indexed frames. ParseFile
 * prepares the read handle, the context and the window, then calls the format's MoveToFrame and
 * ParseFrame, which pull bytes through View and pass each frame to IndexFrame. Frame reads look up
 * the entry in the index list and fetch its bytes through the separate read handle, so they do not
 * disturb the position of the pass. m_csReadFrameData guards that handle and the read buffers,
 * while View and the window take no lock and belong to the thread running the pass.
 */
#include "FileAnalzyer/AAC/AudioFrameFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Quarn/Quarn.h"
#include "Tools/FileFactory.h"

namespace Kavro { namespace Quarn {

CAudioFrameFile::CAudioFrameFile() = default;

CAudioFrameFile::~CAudioFrameFile()
{
    // Waits for a frame read in progress, because the handle and buffer it uses are released here.
    CQNAutoMutexLock lock(m_csReadFrameData);
    if (!m_frForReadFrameData.IsNull()) m_frForReadFrameData->CloseFile();
    m_readBuffer.Clear();
}

int CAudioFrameFile::BaseParseFile(IFileManipPtr& file, IIndexCallBack* callback, bool bHasCallback)
{
    (void)bHasCallback;
    // Set before the pass starts to fill the index list.
    m_IndexList.SetBaseRead(true);
    return ParseFile(file, callback);
}

int CAudioFrameFile::ParseFile(IFileManipPtr& file, IIndexCallBack* callback)
{
    m_pIndexCallBack = callback;
    m_nProcess.store(0);
    m_nPos = 0;
    m_nAudioFrameSeq = 1;
    m_clock.Reset();
    m_nWindowPos = m_nWindowLen = 0;
    m_bWindowEnd = false;
    int r = 0;
    if (file.IsNull()) {
        r = QN_ERROR_PARAMETER;
    } else {
        const int64_t size = file->GetSize();
        m_nFileSize = size > 0 ? size : 0;
        // Frame reads may come from another thread, so the handle is replaced under their lock.
        CQNAutoMutexLock lock(m_csReadFrameData);
        m_frForReadFrameData = CFileFactory::createFileManipObj(file->GetFileName(), IFileManipulate::READ_ONLY);
        if (m_frForReadFrameData.IsNull() || !m_frForReadFrameData->IsOpen()) r = QN_ERROR_FILE_OPEN;
    }
    if (r == 0 && !m_pFPContext) {
        m_pFPContext.reset(new (std::nothrow) CFileParseContext(file));
        if (!m_pFPContext) r = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (r == 0) {
        try {
            // Must have its full size before MoveToFrame runs, because View reads straight into
            // it.
            m_window.resize(static_cast<size_t>(kWindowSize));
        } catch (const std::bad_alloc&) {
            r = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
    }
    if (r == 0) r = MoveToFrame();
    if (r == 0) {
        // An early report with only bPureAudio set; the totals follow in a second report if the
        // walk succeeds.
        QN_FILE_INFO first;
        std::memset(&first, 0, sizeof first);
        first.bPureAudio = 1;
        if (m_pIndexCallBack != nullptr) m_pIndexCallBack->OnFileInfo(&first);
        r = ParseFrame();
    }
    // Reached on failure too, so a caller polling GetProcess for 100 does not wait forever.
    m_nProcess.store(100);
    m_IndexList.SetIndexComplete(true);
    // The swap gives the memory back, which clear() would not do.
    std::vector<uint8_t>().swap(m_window);  // frames are read back through the read handle
    m_nWindowLen = 0;
    if (r != 0) return r;
    int frames = 0;
    m_IndexList.GetIndexCount(QN_INDEX_BIT_FLAG_ALL, &frames);
    std::memset(&m_fileInfo, 0, sizeof m_fileInfo);
    m_fileInfo.filesize = static_cast<uint32_t>(m_nFileSize);
    m_fileInfo.filesize64 = m_nFileSize;
    m_fileInfo.audionum = m_fileInfo.framenum = static_cast<uint32_t>(frames);
    m_fileInfo.bPureAudio = 1;
    m_fileInfo.duration = static_cast<uint32_t>(m_clock.Now());
    if (m_pIndexCallBack != nullptr) m_pIndexCallBack->OnFileInfo(&m_fileInfo);
    return 0;
}

const uint8_t* CAudioFrameFile::View(int64_t pos, int64_t want, int64_t& got)
{
    got = 0;
    if (pos < 0 || want < 0 || want > kWindowSize) return nullptr;
    const int64_t end = m_nWindowPos + m_nWindowLen;
    // A request running past the window is served from it only when the window ends the file. With
    // a full window at 0, 7 bytes at 1048570 would end at 1048577, one past it, so the window is
    // refilled from 1048570. A refill overwrites the bytes behind pointers returned earlier.
    const bool inside = pos >= m_nWindowPos && pos <= end && (pos + want <= end || m_bWindowEnd);
    if (!inside) {
        if (!m_pFPContext->SetAbPos(pos)) return nullptr;
        int64_t have = 0;
        // One read may deliver less than asked, so reading goes on until the window is full or
        // nothing more comes.
        while (have < kWindowSize) {
            const long n = m_pFPContext->ReadBuffer(m_window.data() + have, static_cast<long>(kWindowSize - have));
            if (n <= 0) break;
            have += n;
        }
        m_nWindowPos = pos;
        m_nWindowLen = have;
        m_bWindowEnd = have < kWindowSize;
    }
    got = std::min(want, m_nWindowPos + m_nWindowLen - pos);
    return m_window.data() + (pos - m_nWindowPos);
}

int CAudioFrameFile::IndexFrame(QN_INDEX_INFO& index, FrameInfo& frame)
{
    // The list takes the frame first, so a frame it refuses is not reported to the callback.
    const int r = m_IndexList.InputFrame(&index, &frame, nullptr);
    if (r != 0) return r;
    if (m_pIndexCallBack != nullptr) m_pIndexCallBack->OnIndex(&index, &frame, nullptr);
    return 0;
}

void CAudioFrameFile::SetProgress(int64_t pos)
{
    if (m_nFileSize <= 0) return;
    // Position 500 of 2000 gives 25. The cap at 99 leaves 100 to ParseFile, which sets it when the
    // pass is over.
    const int64_t p = std::min<int64_t>(pos, m_nFileSize) * 100 / m_nFileSize;
    m_nProcess.store(static_cast<int>(std::min<int64_t>(p, 99)));
}

int CAudioFrameFile::GetProcess(int* process)
{
    if (process == nullptr) return QN_ERROR_PARAMETER;
    *process = m_nProcess.load();
    return 0;
}

int CAudioFrameFile::StopParse()
{
    m_bStoped.store(true);
    return 0;
}

int CAudioFrameFile::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (index == nullptr || frame == nullptr) return QN_ERROR_PARAMETER;
    QN_INDEX_INFO entry;
    FrameInfo record;
    // Looked up before the read lock is taken, so the two locks are not held together. The
    // caller's index and frame are written only after the whole read has succeeded.
    const int rc = m_IndexList.GetOneIndex(index->index, &entry, &record, nullptr);
    if (rc != 0) return rc;
    CQNAutoMutexLock lock(m_csReadFrameData);
    const long length = record.frameLen;
    if (m_frForReadFrameData.IsNull() || length <= 0) return QN_ERROR_FILE_READ;
    try {
        m_readScratch.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (!m_frForReadFrameData->SetPos(static_cast<long>(entry.frameOffset), IFileManipulate::QN_FILE_BEGIN)) {
        return QN_ERROR_FILE_READ;
    }
    long got = 0;
    while (got < length) {
        const long n = m_frForReadFrameData->ReadFile(m_readScratch.data() + got, length - got);
        if (n <= 0) break;
        got += n;
    }
    if (got != length) return QN_ERROR_FILE_READ;
    m_readBuffer.Clear();
    // The caller gets a pointer into m_readBuffer, not a copy of its own; the next frame read
    // clears that buffer, so the bytes must be used before then.
    uint8_t* copy = m_readBuffer.InsertBuffer(m_readScratch.data(), static_cast<unsigned>(length));
    if (copy == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    record.framePointer = record.streamPointer = copy;
    *frame = record;
    *index = entry;
    if (extension != nullptr) std::memset(extension, 0, sizeof *extension);
    return 0;
}

int CAudioFrameFile::GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    (void)extension;
    return m_IndexList.GetOneIndex(number, index, frame, nullptr);
}

int CAudioFrameFile::GetIndexCount(int flags, int* count) { return m_IndexList.GetIndexCount(flags, count); }

int CAudioFrameFile::GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count)
{
    return m_IndexList.GetAllIndex(flags, indexes, frames, capacity, count);
}

int CAudioFrameFile::ReadOneFrame(int64_t* offset, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    QN_INDEX_INFO info;
    // The list supplies the current entry; offset is optional and is set only when the frame was
    // read.
    const int r = m_IndexList.GetIndexInfo(info);
    if (r != 0) return r;
    const int got = GetFrameByIndex(&info, frame, extension);
    if (got != 0) return got;
    if (offset != nullptr) *offset = info.frameOffset;
    return 0;
}

int CAudioFrameFile::SeekByTime(unsigned int time)
{
    if (time != 0) return -1;
    m_IndexList.SetIndex(0);
    return 0;
}

int CAudioFrameFile::SeekByFileOffset(int64_t offset, int mode) { return m_IndexList.SeekByFileOffset(offset, mode); }

int CAudioFrameFile::GetFileInfo(QN_FILE_INFO* info)
{
    if (info == nullptr) return -1;
    *info = m_fileInfo;
    return 0;
}

}}  // namespace Kavro::Quarn
