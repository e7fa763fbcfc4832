// Star recorder files: indexed with the Star reader; a frame read back by index has its
// HIK PS, HIK private, KAV or N264 bytes turned into an elementary-stream payload by the
// same inner readers the Star reader uses.
#ifndef KAVRO_QUARN_PARSERMETHOD_STARFILE_H
#define KAVRO_QUARN_PARSERMETHOD_STARFILE_H

#include "FileAnalzyer/SimulateByStream/StreamFile.h"
#include "IAnalyzer/IIndexCallBack.h"
#include "Memory/DynamicBuffer.h"
#include "StreamAnalzyer/Company/Star/StarStream.h"

namespace Kavro { namespace Quarn {

class CHikPrivateStream;
class CHikPsStream;
class CKVAVStream;

// Threads: the pass (OnFrame, OnIndex) runs on the facade's worker thread and touches only
// the HIK PS reader and m_backupframeInfo; frame reads (GetFrameByIndex) run under the
// read-side lock with their own record, buffer and inner readers.
class CStarFile : public CStreamFile<CStarStream>, public IIndexCallBack {
public:
    CStarFile();
    ~CStarFile() override;

    // Makes no second reader: the base read's index pass answers 13.
    IStreamAnalzyer* CreateStreamObj() override { return nullptr; }
    // Every mode alike: the frame is indexed and reported, not tallied.
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode) override;
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    // The inner HIK PS reader's output for the first HIK PS frame.
    int OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int OnFileInfo(QN_FILE_INFO* fileInfo) override;

private:
    FrameInfo m_backupframeInfo;  // the pass's
    FrameInfo m_readFrameInfo;    // the frame being read back
    CKVAVStream* m_pKvavStream;
    CHikPrivateStream* m_pHikPrivateStream;
    CHikPsStream* m_pHikPsStream;
    CDynamicBuffer m_pN264Buffer;
};

}}  // namespace Kavro::Quarn

#endif
