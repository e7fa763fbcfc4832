// The FLV file reader: the base's passes run the FLV stream reader, which indexes each
// audio and video tag at its file offset. Reading a frame by index reads the tag again and
// builds what the stream reader delivered: H.264 in start-code form (with the stored
// parameter sets before key frames that carry none) and AAC behind an ADTS header.
#ifndef KAVRO_QUARN_FILEANALZYER_SIMULATEBYSTREAM_CFLVFILE_H
#define KAVRO_QUARN_FILEANALZYER_SIMULATEBYSTREAM_CFLVFILE_H

#include <cstdint>
#include <vector>

#include "FileAnalzyer/SimulateByStream/StreamFile.h"
#include "Memory/DynamicBuffer.h"
#include "StreamAnalzyer/FLVStream/FLVStream.h"

namespace Kavro { namespace Quarn {

class CFLVFile : public CStreamFile<CFlvStream> {
public:
    static const int kTagHeaderLen = 11;

    CFLVFile();
    ~CFLVFile() override {}

    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode) override;

private:
    // Copies the configuration the delivering stream reader holds now.
    void KeepConfiguration(IStreamAnalzyer* reader);
    // H.264 key and other frames: the S bytes of tag data (from tag byte 11) into m_framedata.
    int ParseIVideoTag(const uint8_t* data, uint32_t size);
    int ParsePVideoTag(const uint8_t* data, uint32_t size);
    int AppendUnits(const uint8_t* units, uint32_t avail, uint32_t size);
    int Append(const uint8_t* p, uint32_t n);

    CDynamicBuffer m_framedata;
    std::vector<uint8_t> m_pBuffer;
    int32_t m_nType;
    AUDIOSPECONFIG m_audiospeconfig;
    std::vector<uint8_t> m_spsPps;
};

}}  // namespace Kavro::Quarn

#endif
