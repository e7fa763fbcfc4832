// The program-stream file reader: finds the packs of the file, walks each with the PS
// stream reader (stream map, descriptors, cutter, audio attributes, calendar time) and
// keeps, per frame, the byte ranges of the PES packets that carry it; the first PES of a
// pack also carries the pack header in its range. Reading a frame by index reads those
// ranges again and strips the PS and PES layers. The base read, ReadOneFrame and the
// seeks run the PS stream reader through the base.
//
// Threads: the pass runs on the facade's worker thread and frame reads by index on the
// caller's; one mutex keeps the frame sink and those reads apart. By-index reads use a
// file object of their own and the stored ranges only, never the pass's reader.
#ifndef KAVRO_QUARN_FILEANALZYER_PS_PSFILE_H
#define KAVRO_QUARN_FILEANALZYER_PS_PSFILE_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "FileAnalzyer/SimulateByStream/FileParseBase.h"
#include "FileAnalzyer/SimulateByStream/PosRanges.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "Tools/FileParseContext.h"

namespace Kavro { namespace Quarn {

class CPSFile : public CFileParseBase, private IPSPesListener {
public:
    static const int64_t kBufferLen = 5242880;  // one frame's PS bytes, or its stream bytes
    static const int64_t kBlockLen = 16384;
    static const int64_t kSearchSpan = 1048576;  // how far a frame's start is looked for

    CPSFile();
    ~CPSFile() override;

    int ParseFile(IFileManipPtr& file, IIndexCallBack* callback) override;
    int ParseSlice(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t size) override;
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int StopParse() override;
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode) override;
    IStreamAnalzyer* CreateStreamObj() override { return new (std::nothrow) CPSStream(); }
    bool HasStreamReader() const { return m_pQuarn != nullptr; }

private:
    // The PES ranges of one frame, and where its bytes begin in their payloads.
    struct FrameRanges {
        PosRangeList ranges;
        int64_t skip = 0;
    };

    void OnPes(bool video, int start, int len) override;
    int Pass(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t limit, bool slice);
    // The offset of the next pack start code at or after from; -1 when there is none.
    int64_t FindPackStart(int64_t from);
    // The next pack from m_nFrameBeginPos's search start: its first and last byte.
    bool GetNextPsPacketPos(int64_t from);
    void Progress(int64_t done, int64_t total);
    struct RangeBytes {
        int64_t psStart, psEnd, esStart, esEnd;  // in m_pFrameBuffer and m_pStreamBuffer
    };
    // Reads the ranges into m_pFrameBuffer and their PES payloads into m_pStreamBuffer;
    // false when not all of them fit or could be read.
    bool ReadFrameBytes(const PosRangeList& ranges, std::vector<RangeBytes>& at);
    int OnVideoFrame(FrameInfo* frame, FrameRanges& out);

    CFileParseContext* m_pFPContext;
    std::unique_ptr<CPSStream> m_pPass;  // the pass's own reader
    IFileManipPtr m_fileForReadData;
    int64_t m_nFrameBeginPos;
    int64_t m_nFrameEndPos;
    int64_t m_NowPsHeadPos;
    TsPosRange m_AudioPesPos;
    PosRangeList m_lsPerVideoPos;  // PES ranges the cutter has taken and not yet handed on
    int64_t m_nVideoSkip;           // payload bytes of the first of them already handed on
    std::map<int64_t, FrameRanges> m_mapFrameIndex2PesPos;
    uint8_t* m_pFrameBuffer;
    uint8_t* m_pStreamBuffer;
    uint8_t* m_pReadBuff;
    int64_t m_nFrameBufferlen;
    int64_t m_nStreamBufferlen;
    int64_t m_nScanBase;  // file offset of the scan buffer's bytes
    int64_t m_nScanLen;
    std::vector<uint8_t> m_pack;
    CQNMutex m_csMutex;
    int64_t m_nAudioNumber;
    int64_t m_nVideoNumber;
    QN_FILE_INFO fileInfo;
    int64_t m_nKeyFrameNum;
    float m_nResidual;
};

}}  // namespace Kavro::Quarn

#endif
