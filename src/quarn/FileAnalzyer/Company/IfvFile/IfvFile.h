// IFV recorder file reader: a chain of objects (file header, video and audio property,
// extension, then data segments); each data segment lists its video frames in a table of
// index items, which this reader turns into the frame index. Audio is described by the
// header but never indexed.
//
// Threads: the pass runs on the facade's worker thread while the caller reads frames by
// index; frame bytes are read through a second file object under m_csFileReadFrameData,
// and the index has its own lock.
#ifndef KAVRO_QUARN_FILEANALZYER_COMPANY_IFVFILE_IFVFILE_H
#define KAVRO_QUARN_FILEANALZYER_COMPANY_IFVFILE_IFVFILE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ESParse/ESParser.h"
#include "FileAnalzyer/SimulateByStream/IndexList.h"
#include "IAnalyzer/IFileAnalzyer.h"
#include "IAnalyzer/IIndexCallBack.h"
#include "Memory/LinkedBuffer.h"
#include "Tools/FileManipulate.h"
#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct IfvFileHeaderObject {
    uint8_t guid[16];
    uint32_t obSize;
    char fileDescribe[32];
    uint32_t createTime;
    uint32_t modifyTime;
    uint32_t fileSize;
    uint32_t flags;
};

struct IfvVideoPropertyObject {
    uint8_t guid[16];
    uint32_t obSize;
    uint32_t timeScale;
    uint16_t width;
    uint16_t height;
    uint32_t reserved1;
    uint32_t reserved2;
    char compressID[4];
    uint32_t xdpi;
    uint32_t ydpi;
    uint32_t colorsCount;
    uint32_t reserved3;
};

struct IfvAudioPropertyObject {
    uint8_t guid[16];
    uint32_t obSize;
    uint32_t timeScale;
    uint16_t channel;
    uint16_t bitsPerSample;
    uint32_t sampleRate;
    char compressID[4];
    uint32_t reserved;
    uint32_t reserved1;
    uint32_t reserved2;
};

struct IfvExtInfoObject {
    uint8_t guid[16];
    uint32_t obSize;
    uint8_t data[8];
};

struct IfvDataSegmentObject {
    uint8_t guid[16];
    uint32_t obSize;
    uint32_t reserved;
    uint32_t reserved1;
    uint32_t IndexCount1;
    uint32_t reserved2;
    uint32_t IndexCount2;
    uint32_t reserved3;
    uint32_t reserved4;
};

struct IfvIndexItem {
    uint32_t frameOffset;
    uint32_t frameSize;
    uint32_t timeStamp;
    uint32_t reserved1;
    uint32_t reserved2;
    uint32_t frameType;
    uint32_t reserved3;
};
#pragma pack(pop)
static_assert(sizeof(IfvFileHeaderObject) == 68, "IFV file header is 68 bytes");
static_assert(sizeof(IfvVideoPropertyObject) == 56, "IFV video property is 56 bytes");
static_assert(sizeof(IfvAudioPropertyObject) == 48, "IFV audio property is 48 bytes");
static_assert(sizeof(IfvExtInfoObject) == 28, "IFV extension is 28 bytes");
static_assert(sizeof(IfvDataSegmentObject) == 48, "IFV data segment head is 48 bytes");
static_assert(sizeof(IfvIndexItem) == 28, "IFV index item is 28 bytes");

class CIfvFile : public IFileAnalzyer {
public:
    static const uint32_t kKeyFrameType = 3;
    static const uint32_t kItemsPerRead = 4096;
    static const uint32_t kMaxFrameBytes = 64u << 20;  // larger items are not indexed

    CIfvFile();
    ~CIfvFile() override;
    CIfvFile(const CIfvFile&) = delete;
    CIfvFile& operator=(const CIfvFile&) = delete;

    int ParseFile(IFileManipPtr& file, IIndexCallBack* callback) override;
    int ParseSlice(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t size) override;
    int GetProcess(int* process) override;
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int StopParse() override;
    int GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int GetIndexCount(int flags, int* count) override;
    int GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count) override;
    // Reading in file order and seeking are not offered by this format's reader.
    int BaseParseFile(IFileManipPtr& file, IIndexCallBack* callback, bool bHasCallback) override;
    int ReadOneFrame(int64_t* offset, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int SeekByTime(unsigned int time) override;
    int SeekByFileOffset(int64_t offset, int mode) override;

private:
    // Reads an object of size bytes at offset and checks its GUID; false for a short read
    // or another object.
    bool ReadObject(IFileManipPtr& file, uint64_t offset, void* object, size_t size, const uint8_t* guid);
    int ParseHeader(IFileManipPtr& file);
    int ParseDataSegment(IFileManipPtr& file);
    int CallBackFrame(const IfvIndexItem& item);
    // Reads the entry's bytes into buffer and points the frame at them; 0, 13 out of
    // memory, 10 when they cannot be read.
    int GetFramePointer(const QN_INDEX_INFO& entry, FrameInfo& frame, CLinkedBuffer& buffer,
                        std::vector<uint8_t>& scratch);
    void UpdateProcess();
    void SetCodecs();

    IfvFileHeaderObject m_fileHeaderObject;
    IfvVideoPropertyObject m_videoPropertyObject;
    IfvAudioPropertyObject m_audioPropertyObject;
    IfvExtInfoObject m_extInfoObject;
    IIndexCallBack* m_pIndexCallBack;
    IFileManipPtr m_frReadFrameData;
    CQNMutex m_csFileReadFrameData;
    uint64_t m_nFileLength;
    uint64_t m_nRealFileSize;
    uint64_t m_nFileOffset;
    std::atomic<uint32_t> m_nProcess;
    uint32_t m_nFrameRate;
    uint32_t m_nVideoEncodeType;
    uint32_t m_nAudioEncodeType;
    uint32_t m_nVideoSeq;
    uint32_t m_nAudioSeq;
    QN_FILE_INFO m_FileInfo;
    std::unique_ptr<CESParser> m_pEsParser;
    bool m_bNeedMemCallBack;
    std::atomic<bool> m_bStoped;
    CLinkedBuffer m_cbBuffer;
    CLinkedBuffer m_readBuffer;
    std::vector<uint8_t> m_cbScratch;
    std::vector<uint8_t> m_readScratch;
    CIndexList m_IndexList;
};

}}  // namespace Kavro::Quarn

#endif
