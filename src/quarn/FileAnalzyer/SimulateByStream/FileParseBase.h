// Base of the file readers that read a whole file by running a stream reader over its
// bytes. The user value given to the stream reader tells OnFrame which kind of work a
// frame belongs to: indexing, the begin and end scans, the index pass of the base read,
// sequential reading, or the codec probe.
//
// Threads: a pass runs on the facade's worker thread while the caller's thread may query
// the index, read frames and seek. The read side (frame reads, seeks and the opening of
// the second file object) is serialised by one mutex; while a full or slice pass runs,
// ReadOneFrame and the seeks answer -1, because they would share its stream reader. The
// index pass of the base read has a reader of its own, so frames may be read and sought
// while it runs; the few values both sides touch are atomics.
#ifndef KAVRO_QUARN_FILEANALZYER_SIMULATEBYSTREAM_FILEPARSEBASE_H
#define KAVRO_QUARN_FILEANALZYER_SIMULATEBYSTREAM_FILEPARSEBASE_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "ESParse/ESParser.h"
#include "FileAnalzyer/SimulateByStream/FrameStore.h"
#include "FileAnalzyer/SimulateByStream/IndexList.h"
#include "IAnalyzer/IFileAnalzyer.h"
#include "IAnalyzer/IFrameCallBack.h"
#include "IAnalyzer/IStreamAnalzyer.h"
#include "Memory/LinkedBuffer.h"
#include "Memory/LogicData.h"
#include "Tools/FileManipulate.h"
#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

enum FRAME_CALLBACK_TYPE_E {
    CALLBACK_USE_COMMON = 0,
    CALLBACK_USE_BASE_BEGIN_TIME = 1,
    CALLBACK_USE_BASE_END_TIME = 2,
    CALLBACK_USE_BASE_INDEX = 3,
    CALLBACK_USE_BASE_FRAME = 4,
    CALLBACK_USE_BASE_PRE_INDEX_GOT_FRAME = 5
};

class CFileParseBase : public IFileAnalzyer, public IFrameCallBack {
public:
    // Span of the 33-bit 90 kHz clock in milliseconds.
    static const int32_t kClockWrapMs = 95443717;
    static const int64_t kBeginScanLimit = 52428800;   // 50 MiB
    static const int64_t kEndScanLimit = 209715200;    // 200 MiB
    static const int64_t kForwardSearchLimit = 10485761;
    static const int kMaxTimeProbes = 101;

    CFileParseBase();
    ~CFileParseBase() override = 0;
    CFileParseBase(const CFileParseBase&) = delete;
    CFileParseBase& operator=(const CFileParseBase&) = delete;

    int ParseFile(IFileManipPtr& file, IIndexCallBack* callback) override;
    int ParseSlice(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t size) override;
    int GetProcess(int* process) override;
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int StopParse() override;
    int GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int GetIndexCount(int flags, int* count) override;
    int GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count) override;
    int BaseParseFile(IFileManipPtr& file, IIndexCallBack* callback, bool bParseBaseIndex) override;
    int ReadOneFrame(int64_t* frameOffset, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int SeekByTime(unsigned int ms) override;
    int SeekByFileOffset(int64_t offset, int seekType) override;

    // The stream reader's frames; the user value is the callback mode.
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode) override;
    virtual void CalcDuration(QN_FILE_INFO& info);
    virtual int64_t RecalcTimeStamp(FrameInfo* frame);
    virtual IStreamAnalzyer* CreateStreamObj() { return nullptr; }

protected:
    int OnFrameCommon(FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    int OnFrameBase(FrameInfo* frame, ExtKVAVIFrameInfo* extension, int mode);
    // The lock of the read side (frame reads, seeks, the second file object), for readers
    // that read frames by index their own way.
    CQNMutex& ReadSideLock() { return m_csRead; }
    // The first steps of a read by index: drops the copy of the last frame read, looks the
    // index entry up into index and frame (and extension when not null) and refuses an
    // entry without length. QN_SUCCESS, or the code to return.
    int LookUpFrame(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    // Tallies a frame into the file information.
    void ParseFileInfo(const FrameInfo* frame);
    // The index entry's file offsets of the frame the reader over view just handed on.
    void FramePositions(CLogicData& view, int64_t base, QN_INDEX_INFO& info);

    CESHead m_aeskey;
    CLogicData m_logicData;
    IStreamAnalzyer* m_pQuarn;
    IIndexCallBack* m_pIndexCallBack;
    int64_t m_nFileSize;
    int64_t m_nCurPos;
    std::atomic<int32_t> m_nProcess;
    int64_t m_nSliceStartPos;
    int64_t m_nSliceLength;
    int m_nFrameRate;
    std::atomic<bool> m_bStopParse;
    IFileManipPtr m_fileForReadData;
    CLinkedBuffer m_fixBuffer;
    CIndexList m_IndexList;
    QN_FILE_INFO m_FileInfo;
    std::atomic<bool> m_bParseFileInfoSucceed;
    int64_t m_nStartTime;
    int64_t m_nEndTime;
    int64_t m_nStartAudioTime;
    CLogicData m_logicDataIndex;
    IStreamAnalzyer* m_pQuarnIndex;
    CFrameStore m_frameStore;
    uint8_t* m_pucBuffer;
    uint32_t m_nBufferLen;
    bool m_bGotFrame;
    int64_t m_BeginPos;
    bool m_bIndexGotIframe;
    std::atomic<uint32_t> m_nDuration;
    bool m_bHaveAudio;
    bool m_bHaveVideo;
    bool m_bHavaData;
    int64_t m_nSmartPPos;
    std::atomic<int> m_nCurrentVideoFrameID;
    int m_nStreamType;
    bool m_bPreIndexGotFrame;
    bool m_bFlushed;

private:
    struct KeyFrameAt {
        int64_t pos;
        int subType;
    };

    bool ReadsThroughIndex();
    int64_t RecalcTime(int32_t t) const;
    void OnBaseParseIndex(QN_INDEX_INFO* info, FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    void UpdateProgress(int64_t total);
    void SetMode(IStreamAnalzyer* reader, int mode);
    void OpenReadFile(IFileManipPtr& file);
    void ResetReadSide();
    // The stream pass shared by ParseFile and ParseSlice: reads until the file, the slice
    // or a stop ends it, then flushes. Answers the last ParseData result.
    int RunPass(IFileManipPtr& file, std::vector<uint8_t>& buffer, int64_t total, int64_t budget);

    int BaseParseInfo(IFileManipPtr& file);
    int BaseParseBeginTime(IFileManipPtr& file);
    int BaseParseEndTime(IFileManipPtr& file);
    int BaseParseIndex(IFileManipPtr& file);
    void GetBeginTimeFromStore();
    bool GetEndTimeFromStore(int64_t& time);
    // Bytes to read next by the reader's wish; buffer grows for wishes under 5 MiB. 0 when
    // the buffer cannot grow.
    static int64_t NextReadSize(IStreamAnalzyer* reader, std::vector<uint8_t>& buffer, int64_t noWish);
    int64_t NextFrameReadSize();
    bool EnsureReadBuffer(uint32_t size);

    int GetFrameByIndexLocked(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    void SeekClear();
    void SmartPFrameSeekReposition();
    void SetReadPos(int64_t pos);
    // Key frames the reader listed in the data joined so far, at their positions counted
    // from the last SeekClear.
    void TakeKeyFrames(std::vector<KeyFrameAt>& out);
    int BackSearchIFrame(int64_t pos);
    int ForwardSearchIFrame(int64_t pos);

    CQNMutex m_csRead;
    std::atomic<bool> m_bPassRunning;
    std::vector<uint8_t> m_frameCopy;
};

}}  // namespace Kavro::Quarn

#endif
