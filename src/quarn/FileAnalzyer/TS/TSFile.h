// The transport-stream file reader: walks the file in 188-byte packets (resynchronising
// after damage), reads the PAT and PMTs, feeds each elementary stream's packets to its
// assembler and keeps, per frame, the byte ranges of its packets (with the PAT and PMT
// packets met just before it). Reading a frame by index reads those ranges again and
// strips the TS and PES layers. The base read, ReadOneFrame and the seeks run the TS
// stream reader through the base.
//
// Threads: the pass runs on the facade's worker thread and frame reads by index on the
// caller's; one mutex keeps the frame sink and those reads apart, and guards the PMT map
// both look at. By-index reads use a file object of their own and never the assemblers.
#ifndef KAVRO_QUARN_FILEANALZYER_TS_TSFILE_H
#define KAVRO_QUARN_FILEANALZYER_TS_TSFILE_H

#include <cstdint>
#include <map>

#include "FileAnalzyer/SimulateByStream/FileParseBase.h"
#include "FileAnalzyer/SimulateByStream/PosRanges.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "Tools/CalculateTime.h"
#include "Tools/FileParseContext.h"

namespace Kavro { namespace Quarn {

class CTSFile : public CFileParseBase {
public:
    static const int kPacketSize = 188;
    static const int64_t kBufferLen = 5242880;  // one frame's TS bytes, or its stream bytes
    static const int64_t kBlockLen = 16384;

    CTSFile();
    ~CTSFile() override;

    int ParseFile(IFileManipPtr& file, IIndexCallBack* callback) override;
    int ParseSlice(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t size) override;
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int StopParse() override;
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode) override;
    IStreamAnalzyer* CreateStreamObj() override { return new (std::nothrow) CTSStream(); }
    bool HasStreamReader() const { return m_pQuarn != nullptr; }

private:
    void Clear();
    // The packet walk of both passes; a slice ends at limit.
    int Pass(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t limit, bool slice);
    // Walks one block read at b; answers where the next block starts (relative to b).
    int64_t WalkBlock(const uint8_t* data, int64_t n, int64_t b, int64_t limit, bool slice);
    bool TakeDamaged(const uint8_t* packet);
    void OnTsFrame(const uint8_t* packet, int64_t start, int64_t end);
    int ParsePAT(const uint8_t* packet);
    int ParsePMT(const uint8_t* packet, uint16_t pid);
    int AddStream(int program, int pid, int kind, int codec, int index);
    void FlushBuffer();
    void Progress(int64_t done, int64_t total);
    // The elementary-stream bytes of the TS bytes in m_pFrameBuffer.
    int64_t ParseBuffer();

    CFileParseContext* m_pFPContext;
    IFileManipPtr m_fileForIndexRead;
    uint16_t m_nPID;
    QN_TIME m_CurTimeBase;
    CCalculateTime m_Calculate;
    bool m_bPat;
    std::map<uint16_t, uint16_t> m_progMap;
    std::map<uint16_t, programeInfo> m_progInfo;
    std::map<uint16_t, CTsChnStream*> m_streamMap;
    std::map<int, CPesTimeLine> m_timeLines;  // one per program
    std::map<uint16_t, uint8_t> m_counterMap;
    std::map<int64_t, PosRangeList> m_mapFrameIndex2PesPos;
    PosRangeList m_lsPerPATPMTPos;
    // PAT and PMT packets met before the PES that starts a PID's next frame.
    std::map<uint16_t, PosRangeList> m_mapPATPMTForPID;
    uint8_t* m_pFrameBuffer;
    uint8_t* m_pStreamBuffer;
    int64_t m_nFrameBufferLen;
    int64_t m_nStreamBufferlen;
    CQNMutex m_csMutex;
    int64_t m_nAudioNumber;
    int64_t m_nVideoNumber;
    QN_FILE_INFO fileInfo;
    int64_t m_nKeyFrameNum;
    float m_nResidual;
};

}}  // namespace Kavro::Quarn

#endif
