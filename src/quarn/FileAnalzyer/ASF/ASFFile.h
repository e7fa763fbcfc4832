// ASF (WMV) file reader: one pass indexes the frames of the first video and audio stream
// from the header and the data packets; afterwards any frame is read by its index entry.
//
// Threads: the pass runs on the facade's worker thread while the caller may read frames
// by index, walk the index cursor and seek. Frame bytes are read through a second file
// object; those reads, the payload lists and the frame completion state are guarded by
// m_csFileReadFrameData; the index has its own lock.
#ifndef KAVRO_QUARN_FILEANALZYER_ASF_ASFFILE_H
#define KAVRO_QUARN_FILEANALZYER_ASF_ASFFILE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ESParse/ESParser.h"
#include "FileAnalzyer/ASF/ASFDataObject.h"
#include "FileAnalzyer/ASF/ASFExProcess.h"
#include "FileAnalzyer/ASF/ASFHeaderObject.h"
#include "FileAnalzyer/SimulateByStream/IndexList.h"
#include "IAnalyzer/IFileAnalzyer.h"
#include "IAnalyzer/IIndexCallBack.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "StreamAnalzyer/HIK/HIKPSStream.h"
#include "StreamAnalzyer/HIK/HIKPrivateStream.h"
#include "Tools/FileManipulate.h"
#include "Tools/FileParseContext.h"
#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

class CASFFile : public IFileAnalzyer, public IIndexCallBack, public IASFDataObjectListener {
public:
    // A frame that would grow past this is emitted as it stands before the next payload.
    static const uint64_t kMaxFrameBytes = 64ull << 20;

    CASFFile();
    ~CASFFile() override;
    CASFFile(const CASFFile&) = delete;
    CASFFile& operator=(const CASFFile&) = delete;

    int ParseFile(IFileManipPtr& file, IIndexCallBack* callback) override;
    int ParseSlice(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t size) override;
    int GetProcess(int* process) override;
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int StopParse() override;
    int GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int GetIndexCount(int flags, int* count) override;
    int GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count) override;
    int BaseParseFile(IFileManipPtr& file, IIndexCallBack* callback, bool bHasCallback) override;
    int ReadOneFrame(int64_t* offset, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int SeekByTime(unsigned int time) override;
    int SeekByFileOffset(int64_t offset, int mode) override;

    int OnASFPayloadInfo(const ASF_PAYLOAD_INFO& payload) override;
    int OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int OnFileInfo(QN_FILE_INFO* fileInfo) override;

private:
    using PayloadList = std::vector<ASF_PAYLOAD_INFO>;

    // Emits the video frame being collected; 6 when there is none.
    int CallBackVideoFrame();
    // Emits the audio frame being collected, when there is one.
    void CallBackAudioFrame();
    void ClearVideoPending();
    void ClearAudioPending();
    void GetVideoInfo(const PayloadList& payloads, FrameInfo& frame);
    void GetAudioInfo(const PayloadList& payloads, FrameInfo& frame);
    void SetPictureAttributes(FrameInfo& frame);
    // Reads the payloads' bytes, completes them, and points the frame at a copy kept in
    // buffer. Called with m_csFileReadFrameData held. 0, 13 out of memory, 10 short read.
    int ReadFrameBytes(const PayloadList& payloads, FrameInfo& frame, CLinkedBuffer& buffer,
                       std::vector<uint8_t>& scratch);
    int ReportFrame(QN_INDEX_INFO& index, FrameInfo& frame);
    // Liyuan N264 content: the frame's bytes followed by their Annex B form, in one copy
    // kept in buffer; the stream is the Annex B part. Called with m_csFileReadFrameData
    // held. 0, or 13 when the copy cannot be made (the frame is left as read).
    int ConvertN264(FrameInfo& frame, CLinkedBuffer& buffer, CDynamicBuffer& work);
    void GetFileInfo(QN_FILE_INFO& info);
    CESParser* EsParser();
    // What an "HKH4" stream wraps, from its first frame's bytes: 145 HIK PS, 144 HIK
    // private, 0 neither.
    static int32_t HikContentKind(const FrameInfo& frame);
    // An "HKH4" frame holding HIK PS: into the index, and the frames inside it to the
    // caller's index callback.
    int ReportHikPsFrame(QN_INDEX_INFO& index, FrameInfo& frame);
    // By-index read of an "HKH4" frame: the frame inside it, through the read side's own
    // HIK readers. Called with m_csFileReadFrameData held.
    void UnwrapHikFrame(QN_INDEX_INFO& entry, FrameInfo& record);

    std::atomic<int32_t> m_nProcess;
    std::unique_ptr<CESParser> m_pEsParser;
    std::unique_ptr<CFileParseContext> m_pFPContext;
    IIndexCallBack* m_pIndexCallBack;
    std::atomic<int64_t> m_nFileSize;
    std::atomic<int64_t> m_nPassPos;
    bool m_bFirstVideoFrame;
    bool m_bNeedMemCallBack;
    int32_t m_nAudioFrameSeq;
    int32_t m_nVideoFrameSeq;
    int32_t m_nFrameRate;
    uint8_t m_nPrevMediaNumber;
    uint32_t m_nCurVideoTime;
    IFileManipPtr m_frForReadFrameData;
    CQNMutex m_csFileReadFrameData;
    CAsfHeaderObject m_headerObject;
    CASFDataObject m_dataObject;
    CAsfExProcess m_exProcess;
    CLinkedBuffer m_cbBuffer;
    CLinkedBuffer m_readBuffer;
    std::vector<uint8_t> m_cbScratch;
    std::vector<uint8_t> m_readScratch;
    CDynamicBuffer m_pN264readBuffer;
    CDynamicBuffer m_pN264cbBuffer;
    PayloadList m_videoPending;
    PayloadList m_audioPending;
    uint64_t m_nVideoPendingBytes;
    uint64_t m_nAudioPendingBytes;
    // Payloads of each indexed frame, by frame number.
    std::map<int32_t, PayloadList> m_mediaInfoMap;
    std::map<int32_t, PayloadList> m_audioInfoMap;
    int32_t m_streamType;
    int32_t m_nKeyFrameNum;
    uint32_t m_nMaxLen;
    CIndexList m_IndexList;
    uint8_t m_aacBuffer[32];
    int32_t m_nVideoBitDepth;
    int32_t m_nWidth;
    int32_t m_nHeight;
    bool m_bSVC;
    int32_t m_nAudioFrames;
    int32_t m_nVideoFrames;
    // Readers of wrapped HIK streams: the pass's, and the by-index reads' own.
    std::unique_ptr<CHikPsStream> m_pHikPsParser;
    std::unique_ptr<CHikPrivateStream> m_pHikPrivateParser;
    std::unique_ptr<CHikPsStream> m_pHikPsReadParser;
    std::unique_ptr<CHikPrivateStream> m_pHikPrivateReadParser;
    // The last frame the read side's HIK PS reader reported to OnIndex.
    FrameInfo m_frameInfo;
    QN_INDEX_INFO m_indexInfo;
    bool m_bGotInnerFrame;
};

}}  // namespace Kavro::Quarn

#endif
