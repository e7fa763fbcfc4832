// The file reader for MP4 and MOV files: finds the moov box by a scan of the top-level
// boxes, indexes every sample of the kept tracks in decode-time order, and reads frames
// back with the parameter sets before key frames, ADTS headers before AAC frames and
// NAL lengths turned into start codes. Storage-adapter files, and callers that ask for
// it, are read through a forward-only window, so that frames read in index order cost
// no seeks.
#ifndef KAVRO_QUARN_FILEANALZYER_MP4_MP4FILE_H
#define KAVRO_QUARN_FILEANALZYER_MP4_MP4FILE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "FileAnalzyer/MP4/MoovBox.h"
#include "IAnalyzer/IFileAnalzyer.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "Tools/FileParseContext.h"
#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

class CMP4File : public IFileAnalzyer {
public:
    // Frames of at least this many bytes are refused.
    static constexpr int64_t kMaxFrameLen = 0x600000;
    // The forward window holds at most this many bytes.
    static constexpr int64_t kMaxWindow = 0x1400000;
    // The moov box is read whole up to this size.
    static constexpr int64_t kMaxMoov = 256 << 20;

    CMP4File();
    ~CMP4File() override;

    int ParseFile(IFileManipPtr& file, IIndexCallBack* callback) override;
    int ParseSlice(IFileManipPtr&, IIndexCallBack*, int64_t, int64_t) override { return 0; }
    int GetProcess(int* process) override;
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int StopParse() override;
    int GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int GetIndexCount(int flags, int* count) override;
    int GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count) override;
    int SetExtCommonInfo(unsigned int type, unsigned char* data, int length) override;
    int BaseParseFile(IFileManipPtr& file, IIndexCallBack* callback, bool bHasCallback) override;
    int ReadOneFrame(int64_t* offset, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int SeekByTime(unsigned int time) override;
    int SeekByFileOffset(int64_t offset, int mode) override;

    // Whether length-prefixed NAL units hold an H.264 SPS, or an H.265 VPS, SPS or PPS.
    static bool HasH264CodecInfo(const uint8_t* data, int len);
    static bool HasH265CodecInfo(const uint8_t* data, int len);
    // Whether data begins with the first configLen (8-bit) bytes of config.
    static bool HasMPEG4CodecInfo(const uint8_t* data, int len, const uint8_t* config, int configLen);

    // Positioned reads that went back in the file (forward mode makes none for frames
    // read in index order).
    int64_t GetBackwardSeeks() const { return m_nBackwardSeeks; }

private:
    int MoveToMoov(int64_t& moovPos);
    int ParseMoov(int64_t moovPos);
    int CallBackFrameList();
    // Reads one frame's bytes (readData) into m_pBuffer, or only sets its lengths.
    int GetFramePointer(FILE_INDEX_INFO& entry, bool readData, CLinkedBuffer* linkedBuffer);
    int GetHeader(const FILE_INDEX_INFO& entry, const uint8_t*& header, int& headerLen);
    bool SampleCarriesConfig(const FrameInfo& f, const uint8_t* sample, int len, const uint8_t* cfg, int cfgLen) const;
    // Reads of the parse pass go through the cursor, frame reads through the read handle.
    int ReadAtCursor(int64_t offset, uint8_t* dst, int64_t len);
    int ReadAt(int64_t offset, uint8_t* dst, int64_t len);
    int ReadForward(int64_t position, int track, int64_t offset, uint8_t* dst, int64_t len);
    // Picture attributes from a key frame's own parameters, kept for the frames after it.
    void FramePicSizeVerify(FrameInfo& f, uint8_t* frame, uint32_t len);
    int64_t Position(const FILE_INDEX_INFO& e) const { return e.indexInfo.index; }
    bool Forward() const { return m_bNfsFile || m_bNoFrameOutLessSeek; }

    bool m_nInitMemory = false;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nVideoBitDepth = 8;
    int32_t m_nCropBeforeWidth = 0;
    int32_t m_nCropBeforeHeight = 0;
    bool m_bNeedMemCallBack = true;
    std::atomic<bool> m_bStoped{false};
    int64_t m_nFileSize = 0;
    std::unique_ptr<CFileParseContext> m_pFPContext;
    IIndexCallBack* m_pIndexCallBack = nullptr;
    CMoovBox m_moovBox;
    CQNMutex m_csFileReadFrameData;
    IFileManipPtr m_frReadFrameData;
    uint8_t m_aacBuffer[32] = {};
    CDynamicBuffer m_pBuffer;
    CLinkedBuffer m_callbackBuffer;
    CLinkedBuffer m_readBuffer;
    uint32_t m_nFrameCount = 0;
    std::atomic<int> m_nProcess{0};
    bool m_bNoFrameOutLessSeek = false;
    bool m_bNfsFile = false;
    bool m_bForwardOff = false;
    // Forward window: file bytes from m_nFileDataOffset on.
    int64_t m_nLastFrameIndex = -1;
    std::vector<uint8_t> m_pFileData;
    int64_t m_nFileDataOffset = 0;
    int64_t m_nLastEnd[3] = {-1, -1, -1};  // per track: file end of the last frame taken
    // Where the read handle stands (-1 unknown), for counting backward seeks.
    int64_t m_nReadPos = -1;
    int64_t m_nBackwardSeeks = 0;
};

} }  // namespace Kavro::Quarn

#endif
