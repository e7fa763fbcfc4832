// HIK private stream reader: an optional 40-byte file or media head, then groups of a
// 48-byte group head and a counted run of blocks (a 20-byte block head and its data).
// Each video or audio block is one frame.
#ifndef KAVRO_QUARN_STREAMANALZYER_HIK_HIKPRIVATESTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_HIK_HIKPRIVATESTREAM_H

#include "IAnalyzer/FrameInfo.h"
#include "StreamAnalzyer/HIK/HIKDefine.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

class CHikPrivateStream : public CStreamParseBase, public CFrameHelper {
public:
    CHikPrivateStream();

    int GetType() override { return 144; }
    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    // Hands on a last group whose blocks are all present, without the bytes a group
    // otherwise waits for after its last block.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override { return static_cast<uint32_t>(scanID) == 0x01000000u; }
    bool IsBorderID(int) override { return true; }
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    // One block of the current group into a frame; false when it is not in the buffer or
    // is not a video or audio block.
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;

    // Re-reads one video block (optionally behind its group head) read back from a file.
    virtual int ParseData(QN_INDEX_INFO* index, FrameInfo* frame);
    using CStreamParseBase::ParseData;

    // Group head test; for a video group it also takes the picture size (see below).
    static bool IsGroupHeader(const HIK_GROUP_HEADER* group, unsigned& width, unsigned& height,
                              const HIK_FILE_HEADER* fileHead);
    // Picture size of a group, from its size field or, for a size code, from the file head.
    static bool IsValidPictureSize(const HIK_GROUP_HEADER* group, unsigned& width, unsigned& height,
                                   const HIK_FILE_HEADER* fileHead);
    static bool IsBlockHeader(const HIK_BLOCK_HEADER* block, unsigned width, unsigned height);

    static int GetVideoEncodeType(unsigned format);
    int GetAudioEncodeType(unsigned format);

    // No block carries more data than this; a larger size fails the block test here.
    static const uint32_t kMaxBlockSize = 32u * 1024 * 1024;

private:
    // Reads a file or media head at pos; false when its 40 bytes are not all there.
    bool PreParse(const uint8_t* p, int64_t size, int64_t pos);
    bool ReadGroup(const uint8_t* p, int64_t size, int64_t pos, HIK_GROUP_HEADER& group);
    bool ReadBlock(const uint8_t* p, int64_t size, int64_t pos, HIK_BLOCK_HEADER& block) const;
    bool IsBlock(const HIK_BLOCK_HEADER& block) const;
    // First pass: are all blocks of the group at pos in the buffer.
    bool GroupComplete(const uint8_t* p, int64_t size, int64_t pos, const HIK_GROUP_HEADER& group) const;
    // Second pass: delivers the blocks; answers where the pass ended, or -1 to wait there.
    int64_t DeliverGroup(CLogicData* logicData, const uint8_t* p, int64_t size, int64_t pos,
                         const HIK_GROUP_HEADER& group, int64_t& waitAt);
    void FillPicture(FrameInfo& frame, const HIK_BLOCK_HEADER& block) const;

    HIK_FILE_HEADER m_fileHeader;
    HIK_MEDIA_INFO m_mediaInfo;
    HIK_GROUP_HEADER m_CurGroupHeader;
    bool m_bHasGetAVIHeader;
    unsigned m_nWidth;
    unsigned m_nHeight;
    int m_nFrameRate;
    int m_nVideoEncodeType;
    int m_nAudioEncodeType;
    int m_nChannels;
    int m_nSampleDepth;
    int m_nSampleRate;
    int m_nBitRate;
    bool m_bFlushing;
};

} }  // namespace Kavro::Quarn

#endif
