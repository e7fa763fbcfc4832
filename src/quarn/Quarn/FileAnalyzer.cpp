/*
 * Runs a file reader on a worker thread and relays between it and the caller. Opening stores the
 * type and the file; starting a pass settles the type, makes and configures a fresh reader, and
 * only then begins the worker. The worker runs one of three reads, closes the file, stores the
 * result and sends an end signal. Control calls and queries share one mutex, while the flags that
 * the worker and other threads both use without it are atomic. A reader exists only after a pass
 * was started, so queries before that are refused.
 */
#include "Quarn/FileAnalyzer.h"

#include <cstring>
#include <new>

#include "ParserMethod/ParserCreator.h"
#include "Tools/FileFactory.h"
#include "Tools/QNSystem.h"

namespace Kavro { namespace Quarn {

namespace {

// Both the least length accepted for a key record and the length announced to the reader for each
// one.
const int kKeyRecordLen = static_cast<int>(sizeof(QN_DECRYPT_PARAM));

}  // namespace

std::atomic<int> CFileAnalyzer::s_nLive(0);

// A slice start of -1 means the whole file, and an option type of -1 means that none was set.
CFileAnalyzer::CFileAnalyzer()
    : m_pendingKeys(kKeyRingSize),
      m_pUserData(nullptr),
      m_pfnFileIndex(nullptr),
      m_pfnFileInfo(nullptr),
      m_nSliceStartPos(-1),
      m_nSliceLength(-1),
      m_pFileAnalzyer(nullptr),
      m_nExtInfoType(-1),
      m_nStreamType(0),
      m_bHasPreParse(false),
      m_nExtCommonType(-1),
      m_bBaseRead(false),
      m_bPassEnded(false),
      m_bReleased(false)
{
    ++s_nLive;
}

CFileAnalyzer::~CFileAnalyzer()
{
    // Runs while all members still exist, since a worker that has not finished uses them.
    Uninit();
    --s_nLive;
}

int CFileAnalyzer::Uninit()
{
    // The order matters: the pass is told to stop so that CloseThread does not wait for a full
    // read, and the file, callbacks and reader go only after the worker, which uses them all.
    if (m_pFileAnalzyer != nullptr) m_pFileAnalzyer->StopParse();
    CloseThread();
    CloseOpenFile();
    m_pendingKeys.Clear();
    m_pfnFileIndex = nullptr;
    m_pfnFileInfo = nullptr;
    m_pUserData = nullptr;
    delete m_pFileAnalzyer;
    m_pFileAnalzyer = nullptr;
    return QN_SUCCESS;
}

bool CFileAnalyzer::ReleaseOnOwnThread()
{
    if (!IsOwnThread()) return false;
    // Set and read on the worker thread only, so a plain bool is enough.
    m_bReleased = true;
    if (m_pFileAnalzyer != nullptr) m_pFileAnalzyer->StopParse();
    return true;
}

// The facade owns the reader returned and deletes it before the next pass or in Uninit.
IFileAnalzyer* CFileAnalyzer::CreateReader(unsigned nStreamType)
{
    CParserCreator creator;
    return creator.CreateFileAnalyzer(nStreamType);
}

int CFileAnalyzer::GetLastError() { return m_errorType.Get(); }

// ---- opening and starting ----

int CFileAnalyzer::Open(int nType, const char* fileName)
{
    // Stored before the file is opened, so it holds even when opening fails.
    // QN_STREAM_TYPE_UNKNOWN leaves the type to detection.
    m_nStreamType.store(nType);
    m_opFile = CFileFactory::createFileManipObj(fileName, IFileManipulate::READ_ONLY);
    if (m_opFile.IsNull() || !m_opFile->IsOpen()) {
        m_errorType.Set(QN_ERROR_FILE_OPEN);
        return QN_ERROR_FILE_OPEN;
    }
    return QN_SUCCESS;
}

int CFileAnalyzer::InitEx(int nType, const char* fileName)
{
    CQNAutoMutexLock lock(m_csControl);
    return Open(nType, fileName);
}

int CFileAnalyzer::Init(int nType, const char* fileName, fFileIndex fileIndex, fFileInfo fileInfo, void* userData)
{
    CQNAutoMutexLock lock(m_csControl);
    // The old worker must be gone before Open replaces the file. A refusal here leaves the file,
    // the callbacks and the last error as they were.
    if (!WaitForEndedWorker(lock)) return QN_ERROR_THREAD_CREATE_FAILED;
    const int opened = Open(nType, fileName);
    if (opened != QN_SUCCESS) return opened;
    return StartPass(fileIndex, fileInfo, userData);
}

int CFileAnalyzer::FileParse(fFileIndex fileIndex, fFileInfo fileInfo, void* userData)
{
    CQNAutoMutexLock lock(m_csControl);
    if (!WaitForEndedWorker(lock)) return QN_ERROR_THREAD_CREATE_FAILED;
    return StartPass(fileIndex, fileInfo, userData);
}

// One worker at a time. A worker whose pass has sent its end signal counts as done (a
// new start waits for it to return), except on the worker itself.
bool CFileAnalyzer::PassRunning() const
{
    // The worker itself counts as running even after its end signal: a start made from that
    // callback would otherwise wait for its own thread to return.
    return IsOwnThread() || (IsRunning() && !m_bPassEnded.load());
}

// A worker that has sent its end signal may still be in that callback, which may call
// the facade: it is waited for without the lock, then joined. False while a pass runs.
bool CFileAnalyzer::WaitForEndedWorker(CQNAutoMutexLock& lock)
{
    // Every condition is tested again after each sleep, because another thread may have joined the
    // worker or started a new pass while the lock was free.
    while (IsCreated()) {
        if (PassRunning()) return false;
        if (HasReturned()) {
            CloseThread();
            break;
        }
        lock.Unlock();
        CQNSystem::QNSleep(1);
        lock.Lock();
    }
    return true;
}

int CFileAnalyzer::StartPass(fFileIndex fileIndex, fFileInfo fileInfo, void* userData)
{
    // The callbacks are in place before the thread begins, as the worker reads them without the
    // lock.
    m_pfnFileIndex = fileIndex;
    m_pfnFileInfo = fileInfo;
    m_pUserData = userData;
    if (!CreateFileAnalzyer()) return m_errorType.Get();
    // Cleared before the thread begins; done afterwards, it could overwrite the true of a short
    // pass that had already ended.
    m_bPassEnded.store(false);
    if (!BeginThread()) {
        m_errorType.Set(QN_ERROR_THREAD_CREATE_FAILED);
        return QN_ERROR_THREAD_CREATE_FAILED;
    }
    return QN_SUCCESS;
}

void CFileAnalyzer::SetSlice(int64_t offset, int64_t size)
{
    CQNAutoMutexLock lock(m_csControl);
    // A negative value leaves the earlier slice in force. A size of 0 is accepted and makes a pass
    // that reads nothing and succeeds.
    if (offset < 0 || size < 0) return;
    m_nSliceStartPos = offset;
    m_nSliceLength = size;
}

// Takes no lock, hence the atomic flag. Nothing in this class clears it, so it also holds for
// later passes.
void CFileAnalyzer::SetBaseRead() { m_bBaseRead.store(true); }

int CFileAnalyzer::SetExtCommonInfo(unsigned int type, unsigned char* data, int length)
{
    (void)data;
    (void)length;
    CQNAutoMutexLock lock(m_csControl);
    // Only the type is kept; it goes to the reader when that is made, with null data and length 0.
    m_nExtCommonType = static_cast<int>(type);
    return QN_SUCCESS;
}

// ---- detection and the reader ----

int CFileAnalyzer::AnalyzeStreamType()
{
    if (m_opFile.IsNull() || !m_opFile->IsOpen()) return QN_ERROR_FILE_OPEN;
    uint8_t* buffer = new (std::nothrow) uint8_t[kProbeReadSize];
    // Returns before m_bHasPreParse is set, so a later call can still try the detection.
    if (buffer == nullptr) return QN_ERROR_UNGET_STREAM_TYPE;
    m_bHasPreParse = true;
    CParserCreator creator;
    int rc = QN_ERROR_UNGET_STREAM_TYPE;
    for (;;) {
        // Each round adds up to 1 MiB and asks again over the joined data, until a type is found
        // or the file ends, a read fails or the data cannot be joined.
        const long n = m_opFile->ReadFile(buffer, kProbeReadSize);
        if (n <= 0 || m_logicData.JoinData(buffer, static_cast<int>(n)) != QN_SUCCESS) break;
        const int type = creator.GetAnalyType(&m_logicData);
        m_nStreamType.store(type);
        if (type != QN_STREAM_TYPE_UNKNOWN) {
            rc = QN_SUCCESS;
            break;
        }
    }
    // The pass reads through this same file object, so the probe puts it back at the start
    // whatever the outcome.
    m_opFile->SetPos(0, IFileManipulate::QN_FILE_BEGIN);
    m_logicData.ClearBuffer();
    delete[] buffer;
    if (rc != QN_SUCCESS) m_errorType.Set(rc);
    return rc;
}

bool CFileAnalyzer::CreateFileAnalzyer()
{
    // Callers have already waited for the previous worker, so no pass is using the old reader. Its
    // index goes with it.
    delete m_pFileAnalzyer;
    m_pFileAnalzyer = nullptr;
    if (m_opFile.IsNull() || !m_opFile->IsOpen()) {
        m_errorType.Set(QN_ERROR_FILE_OPEN);
        return false;
    }
    // Detection is tried once: a type still unknown after an earlier probe is refused without
    // reading again. The code set here replaces the one AnalyzeStreamType stored.
    if (m_nStreamType.load() == QN_STREAM_TYPE_UNKNOWN && (m_bHasPreParse || AnalyzeStreamType() != QN_SUCCESS)) {
        m_errorType.Set(QN_ERROR_FILE_TYPE_NOSUPPORT);
        return false;
    }
    IFileAnalzyer* reader = CreateReader(static_cast<unsigned>(m_nStreamType.load()));
    if (reader == nullptr) {
        m_errorType.Set(QN_ERROR_FILE_TYPE_NOSUPPORT);
        return false;
    }
    // Handing over empties the waiting list, so a later pass's reader gets only keys given after
    // this point.
    HandOverKeys(reader);
    reader->SetExtCommonInfo(static_cast<unsigned>(m_nExtCommonType), nullptr, 0);
    m_pFileAnalzyer = reader;
    return true;
}

// ---- keys ----

int CFileAnalyzer::SetExtInfo(unsigned int type, unsigned char* key, int keylen)
{
    CQNAutoMutexLock lock(m_csControl);
    if (key == nullptr || keylen <= 0) return QN_ERROR_PARAMETER;
    if (CPendingKeys::IsRecordKind(type)) {
        // A longer block is accepted, but only the bytes of one record are read.
        if (keylen < kKeyRecordLen) return QN_ERROR_PARAMETER;
        QN_DECRYPT_PARAM record;
        // Copied because the caller's bytes need not be aligned for the record type.
        std::memcpy(&record, key, sizeof record);
        // A part may be absent only when its length is not above 0; a length of 16 with a null
        // pointer is refused.
        if ((record.nKeyLen > 0 && record.pKey == nullptr) || (record.nKeyIdLen > 0 && record.pKeyId == nullptr)) {
            return QN_ERROR_PARAMETER;
        }
        const int rc = m_pendingKeys.AddRecord(type, record);
        if (rc == QN_SUCCESS) m_nExtInfoType = static_cast<int>(type);
        return rc;
    }
    if (type != QN_ENCRYPT_AES && type != QN_ENCRYPT_AES256) return QN_ERROR_PARAMETER;
    const int rc = m_pendingKeys.AddPlain(type, key, keylen);
    if (rc != QN_SUCCESS) return rc;
    m_nExtInfoType = static_cast<int>(type);
    return QN_SUCCESS;
}

// Every key reaches the reader with its own kind, in the order given; the records of
// kinds 9 to 13 are followed by empty ones up to the ring's ten.
void CFileAnalyzer::HandOverKeys(IFileAnalzyer* reader)
{
    m_pendingKeys.HandOverTo(reader, kKeyRecordLen, true);
}

// ---- the worker ----

void CFileAnalyzer::CloseOpenFile()
{
    // Does nothing on a file already closed, so both the end of a pass and Uninit may call it.
    if (!m_opFile.IsNull() && m_opFile->IsOpen()) m_opFile->CloseFile();
}

int CFileAnalyzer::RunPass()
{
    IFileAnalzyer* reader = m_pFileAnalzyer;
    if (reader == nullptr) {
        m_errorType.Set(QN_ERROR_FILE_TYPE_NOSUPPORT);
        return QN_ERROR_FILE_TYPE_NOSUPPORT;
    }
    int rc = QN_SUCCESS;
    if (m_bBaseRead.load()) {
        if (m_nStreamType.load() == QN_STREAM_TYPE_UNKNOWN) return QN_ERROR_FILE_TYPE_NOSUPPORT;
        // The last argument tells the reader whether anyone listens for index entries.
        rc = reader->BaseParseFile(m_opFile, this, m_pfnFileIndex != nullptr);
    } else if (m_nSliceStartPos < 0) {
        rc = reader->ParseFile(m_opFile, this);
    } else if (m_nSliceLength >= 1) {
        rc = reader->ParseSlice(m_opFile, this, m_nSliceStartPos, m_nSliceLength);
    }
    // Once closed, the file must be opened again before another pass: CreateFileAnalzyer refuses
    // one that is not open.
    CloseOpenFile();
    m_errorType.Set(rc);
    return rc;
}

void CFileAnalyzer::InsideThreadProc()
{
    RunPass();
    // The result is stored before the end signal, which follows every pass.
    m_bPassEnded.store(true);
    // The end signal has a null record, a null index and progress 100, which tells it apart from
    // the entries OnIndex sends.
    if (m_pfnFileIndex != nullptr && !m_bReleased) m_pfnFileIndex(this, nullptr, nullptr, 100, m_pUserData);
    // Read after the end signal, whose callback may itself release the facade, and kept in a local
    // so that no member is read after ThreadProcReturning.
    const bool release = m_bReleased;
    ThreadProcReturning();
    if (release) delete this;
}

int CFileAnalyzer::OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    // Success without a callback lets the pass go on and build the reader's index.
    if (m_pfnFileIndex == nullptr || m_bReleased) return QN_SUCCESS;
    int process = 0;
    if (m_pFileAnalzyer != nullptr) m_pFileAnalzyer->GetProcess(&process);
    QN_FRAME_INFO record;
    // With a null frame the callback still gets a record, all zero.
    std::memset(&record, 0, sizeof record);
    if (frame != nullptr) ChangeIndexToQNFrame(*frame, extension, &record);
    return m_pfnFileIndex(this, &record, index, process, m_pUserData);
}

int CFileAnalyzer::OnFileInfo(QN_FILE_INFO* fileInfo)
{
    if (m_pfnFileInfo == nullptr || m_bReleased) return 1;
    return m_pfnFileInfo(this, fileInfo, m_pUserData);
}

// ---- queries ----

int CFileAnalyzer::GetProcess(int* process)
{
    if (process == nullptr) return QN_ERROR_PARAMETER;
    CQNAutoMutexLock lock(m_csControl);
    // A caller polling for 100 also stops when there is no reader or the type is not supported,
    // not just when the pass has ended.
    if (m_pFileAnalzyer == nullptr || m_errorType.Get() == QN_ERROR_FILE_TYPE_NOSUPPORT || m_bPassEnded.load()) {
        *process = 100;
        return QN_SUCCESS;
    }
    return m_pFileAnalzyer->GetProcess(process);
}

int CFileAnalyzer::GetStreamType()
{
    CQNAutoMutexLock lock(m_csControl);
    // A type named by the caller is returned as given, without touching the file.
    if (m_nStreamType.load() == QN_STREAM_TYPE_UNKNOWN && !m_bHasPreParse) AnalyzeStreamType();
    return m_nStreamType.load();
}

int CFileAnalyzer::GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    CQNAutoMutexLock lock(m_csControl);
    // The three index queries store this refusal as the last error, whereas frame reads and seeks
    // only return it. Codes from the reader are passed back without being stored.
    if (m_pFileAnalzyer == nullptr) {
        m_errorType.Set(QN_ERROR_PARAMETER);
        return QN_ERROR_PARAMETER;
    }
    return m_pFileAnalzyer->GetOneIndex(number, index, frame, extension);
}

int CFileAnalyzer::GetIndexCount(int flags, int* count)
{
    CQNAutoMutexLock lock(m_csControl);
    if (m_pFileAnalzyer == nullptr) {
        m_errorType.Set(QN_ERROR_PARAMETER);
        return QN_ERROR_PARAMETER;
    }
    return m_pFileAnalzyer->GetIndexCount(flags, count);
}

int CFileAnalyzer::GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count)
{
    CQNAutoMutexLock lock(m_csControl);
    if (m_pFileAnalzyer == nullptr) {
        m_errorType.Set(QN_ERROR_PARAMETER);
        return QN_ERROR_PARAMETER;
    }
    return m_pFileAnalzyer->GetAllIndex(flags, indexes, frames, capacity, count);
}

int CFileAnalyzer::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    CQNAutoMutexLock lock(m_csControl);
    if (m_pFileAnalzyer == nullptr) return QN_ERROR_PARAMETER;
    return m_pFileAnalzyer->GetFrameByIndex(index, frame, extension);
}

int CFileAnalyzer::ReadOneFrame(int64_t* frameOffset, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    CQNAutoMutexLock lock(m_csControl);
    if (m_pFileAnalzyer == nullptr) return QN_ERROR_PARAMETER;
    return m_pFileAnalzyer->ReadOneFrame(frameOffset, frame, extension);
}

int CFileAnalyzer::SeekByTime(unsigned int ms)
{
    CQNAutoMutexLock lock(m_csControl);
    if (m_pFileAnalzyer == nullptr) return QN_ERROR_PARAMETER;
    return m_pFileAnalzyer->SeekByTime(ms);
}

int CFileAnalyzer::SeekByFileOffset(int64_t offset, int seekType)
{
    CQNAutoMutexLock lock(m_csControl);
    if (m_pFileAnalzyer == nullptr) return QN_ERROR_PARAMETER;
    return m_pFileAnalzyer->SeekByFileOffset(offset, seekType);
}

}}  // namespace Kavro::Quarn
