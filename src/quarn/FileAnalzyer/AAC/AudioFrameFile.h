// What the ADTS AAC and the MPEG audio file readers share: one pass that finds the first
// frame header, walks the file frame by frame through one buffered window and records
// each frame in the frame index, and the reads of frames back by index, in index order
// and after the seeks. Each format supplies the header search and the frame walk.
//
// Threads: the pass runs on the facade's worker thread while the caller reads frames by
// index; those reads go through a second file object under m_csReadFrameData, and the
// index has its own lock.
#ifndef KAVRO_QUARN_FILEANALZYER_AAC_AUDIOFRAMEFILE_H
#define KAVRO_QUARN_FILEANALZYER_AAC_AUDIOFRAMEFILE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "FileAnalzyer/SimulateByStream/IndexList.h"
#include "IAnalyzer/IFileAnalzyer.h"
#include "Memory/LinkedBuffer.h"
#include "Tools/FileManipulate.h"
#include "Tools/FileParseContext.h"
#include "Tools/QNMutex.h"
#include "Tools/SampleClock.h"

namespace Kavro { namespace Quarn {

class CAudioFrameFile : public IFileAnalzyer {
public:
    // The window the walk reads through; a frame not wholly inside it refills it.
    static constexpr int64_t kWindowSize = 1 << 20;
    // The first-frame search looks at windows of this many bytes.
    static constexpr int64_t kSearchSize = 1024;

    CAudioFrameFile();
    ~CAudioFrameFile() override;
    CAudioFrameFile(const CAudioFrameFile&) = delete;
    CAudioFrameFile& operator=(const CAudioFrameFile&) = delete;

    int ParseFile(IFileManipPtr& file, IIndexCallBack* callback) override;
    int ParseSlice(IFileManipPtr&, IIndexCallBack*, int64_t, int64_t) override { return 0; }
    int GetProcess(int* process) override;
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int StopParse() override;
    int GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int GetIndexCount(int flags, int* count) override;
    int GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count) override;
    int BaseParseFile(IFileManipPtr& file, IIndexCallBack* callback, bool bHasCallback) override;
    int ReadOneFrame(int64_t* offset, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    // Only 0 (back to the first frame); other times answer -1.
    int SeekByTime(unsigned int time) override;
    int SeekByFileOffset(int64_t offset, int mode) override;

    // The summary of the last file-information report; -1 for a null pointer.
    int GetFileInfo(QN_FILE_INFO* info);

protected:
    // Moves m_nPos to the first frame header at or after it: 0, 9 when none is found
    // before the end of the file.
    virtual int MoveToFrame() = 0;
    // The walk from the first frame on; answers the pass's result.
    virtual int ParseFrame() = 0;

    // Up to want bytes of the file at pos, through the window: the pointer and, in got,
    // how many (fewer only at the end of the file; 0 there). Null when a read fails.
    const uint8_t* View(int64_t pos, int64_t want, int64_t& got);
    // Indexes one frame and reports it; a non-zero answer ends the walk with that code.
    int IndexFrame(QN_INDEX_INFO& index, FrameInfo& frame);
    // The running time in ms after one more frame of samples at rate (the first frame
    // carries one frame duration).
    int64_t AddFrameTime(int samples, int rate) { return m_clock.Add(rate, samples); }
    void SetProgress(int64_t pos);
    bool Stopped() const { return m_bStoped.load(); }

    IIndexCallBack* m_pIndexCallBack = nullptr;
    int64_t m_nFileSize = 1;
    int32_t m_nAudioFrameSeq = 1;
    int64_t m_nPos = 0;  // where the walk stands

private:
    std::unique_ptr<CFileParseContext> m_pFPContext;
    CQNMutex m_csReadFrameData;
    IFileManipPtr m_frForReadFrameData;
    CLinkedBuffer m_readBuffer;
    std::vector<uint8_t> m_readScratch;
    CIndexList m_IndexList;
    std::atomic<bool> m_bStoped{false};
    std::atomic<int> m_nProcess{0};
    QN_FILE_INFO m_fileInfo{};
    // The window: file bytes [m_nWindowPos, m_nWindowPos + size) of m_window; m_bWindowEnd
    // when it reaches the end of the file.
    std::vector<uint8_t> m_window;
    int64_t m_nWindowPos = 0;
    int64_t m_nWindowLen = 0;
    bool m_bWindowEnd = false;
    CSampleClock m_clock;  // the running time of the frames indexed
};

}}  // namespace Kavro::Quarn

#endif
