// The object behind a file handle: opens a whole file, detects its format once unless the
// caller named it, creates the format's file reader, hands it the keys given so far and
// runs one pass of it on a worker thread. The reader's index entries and file summary
// come back through IIndexCallBack and go to the caller's callbacks on that thread; the
// caller's queries, frame reads and seeks are passed to the reader.
//
// Threads: the control calls (opening, starting a pass, keys, options, detection) and
// the queries are serialised by one mutex, which the worker never holds while it calls
// the caller back, and which is not held while a thread waits for the worker. A facade runs at most one worker at a time. When the last reference
// to the facade goes on its own worker (a callback destroyed the handle), the pass is
// stopped, no further callbacks are made, and the worker deletes the facade once the
// pass has returned; from any other thread, deletion stops the pass and waits for it.
#ifndef KAVRO_QUARN_QUARN_FILEANALYZER_H
#define KAVRO_QUARN_QUARN_FILEANALYZER_H

#include <atomic>
#include <cstdint>

#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IFileAnalzyer.h"
#include "IAnalyzer/IGetError.h"
#include "IAnalyzer/IIndexCallBack.h"
#include "Memory/LogicData.h"
#include "Quarn/PendingKeys.h"
#include "Quarn/Quarn.h"
#include "Quarn/QNError.h"
#include "ThreadControl/QNThread.h"
#include "Tools/FileManipulate.h"
#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

class CFileAnalyzer : public IIndexCallBack, public CQNThread, public IGetError {
public:
    // Key records of kinds 9 to 13 that may wait for a reader; a further one replaces the
    // oldest. The reader is handed this many records, empty ones after the given ones.
    static const int kKeyRingSize = 10;
    static const int kProbeReadSize = 0x100000;

    CFileAnalyzer();
    ~CFileAnalyzer() override;
    CFileAnalyzer(const CFileAnalyzer&) = delete;
    CFileAnalyzer& operator=(const CFileAnalyzer&) = delete;

    int OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int OnFileInfo(QN_FILE_INFO* fileInfo) override;
    int GetLastError() override;
    // Keys for the reader made by the next pass: kinds 1 and 8 as bytes, kinds 9 to 13 as
    // one QN_DECRYPT_PARAM record (length at least that of the record). 6 for a null key,
    // a length not above 0 or another kind; 13 when the copy fails.
    virtual int SetExtInfo(unsigned int type, unsigned char* key, int keylen);
    void InsideThreadProc() override;

    // Opens the file and starts the pass: 0, 11 (not open), 2 (no reader), 4 (no thread,
    // or a pass still running).
    int Init(int nType, const char* fileName, fFileIndex fileIndex, fFileInfo fileInfo, void* userData);
    // Opens the file only: 0 or 11.
    int InitEx(int nType, const char* fileName);
    int FileParse(fFileIndex fileIndex, fFileInfo fileInfo, void* userData);
    // The next pass reads only size bytes from offset when both are not negative.
    void SetSlice(int64_t offset, int64_t size);
    // The next pass is the reader's begin/end read instead of the indexing pass.
    void SetBaseRead();
    int SetExtCommonInfo(unsigned int type, unsigned char* data, int length);
    int Uninit();

    int GetProcess(int* process);
    int GetStreamType();
    int GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    int GetIndexCount(int flags, int* count);
    int GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count);
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    int ReadOneFrame(int64_t* frameOffset, FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    int SeekByTime(unsigned int ms);
    int SeekByFileOffset(int64_t offset, int seekType);

    // Called by the handle table when the last reference goes: on the facade's own
    // worker the deletion is left to the worker (true); elsewhere false, and the caller
    // deletes the object.
    bool ReleaseOnOwnThread();

    // Facades alive in the process (for checks that none is left behind).
    static int LiveCount() { return s_nLive.load(); }

protected:
    // Makes the reader for a stream type (the file reader factory); null when there is none.
    virtual IFileAnalzyer* CreateReader(unsigned nStreamType);

private:
    int Open(int nType, const char* fileName);
    int StartPass(fFileIndex fileIndex, fFileInfo fileInfo, void* userData);
    bool PassRunning() const;
    bool WaitForEndedWorker(CQNAutoMutexLock& lock);
    int AnalyzeStreamType();
    bool CreateFileAnalzyer();
    void HandOverKeys(IFileAnalzyer* reader);
    int RunPass();
    void CloseOpenFile();

    CPendingKeys m_pendingKeys;
    void* m_pUserData;
    fFileIndex m_pfnFileIndex;
    fFileInfo m_pfnFileInfo;
    IFileManipPtr m_opFile;
    int64_t m_nSliceStartPos;
    int64_t m_nSliceLength;
    CError m_errorType;
    IFileAnalzyer* m_pFileAnalzyer;
    CLogicData m_logicData;
    int m_nExtInfoType;
    std::atomic<int> m_nStreamType;
    bool m_bHasPreParse;
    int m_nExtCommonType;
    std::atomic<bool> m_bBaseRead;

    CQNMutex m_csControl;
    // The pass has returned and its result is stored; progress reads 100 from here on.
    std::atomic<bool> m_bPassEnded;
    // The last reference went on the worker: no more callbacks, the worker deletes.
    bool m_bReleased;

    static std::atomic<int> s_nLive;
};

}}  // namespace Kavro::Quarn

#endif
