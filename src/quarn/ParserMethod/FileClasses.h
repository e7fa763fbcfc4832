// The per-format file classes that run a stream reader over a whole file. A format
// without logic of its own is one line here and one row in the file reader factory.
#ifndef KAVRO_QUARN_PARSERMETHOD_FILECLASSES_H
#define KAVRO_QUARN_PARSERMETHOD_FILECLASSES_H

#include <cstdint>

#include "FileAnalzyer/SimulateByStream/StreamFile.h"
#include "Memory/DynamicBuffer.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/Company/Dali/DaliStream.h"
#include "StreamAnalzyer/Company/HengYi/HengYiStream.h"
#include "StreamAnalzyer/Company/Kaer/KaerStream.h"
#include "StreamAnalzyer/Company/QMAV/TamrioStream.h"
#include "StreamAnalzyer/Company/Vendor/VendorStreams.h"
#include "StreamAnalzyer/HIK/HIKPrivateStream.h"
#include "StreamAnalzyer/KVPS/KVPSStream.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"
#include "StreamAnalzyer/RawStream/RawSvacStream.h"
#include "StreamAnalzyer/WAVStream/WavStream.h"

namespace Kavro { namespace Quarn {

class CRawMPEG4File : public CStreamFile<CRawMPEG4Stream> {};
class CRawH264File : public CStreamFile<CRawH264Stream> {};
class CRawH265File : public CStreamFile<CRawH265Stream> {};
class CRawMPEG2File : public CStreamFile<CRawMPEG2Stream> {};
class CRawSvacFile : public CStreamFile<CRawSvacStream> {};
class CWavFile : public CStreamFile<CWavStream> {};
class CHuangHeFile : public CStreamFile<CHuangHeStream> {};
class CTdwyFile : public CStreamFile<CTdwyStream> {};
class CLvffFile : public CStreamFile<CLvffStream> {};
class CMdvrxFile : public CStreamFile<CMdvrxStream> {};
class CPu8000File : public CStreamFile<CPu8000Stream> {};
class CDvrFile : public CStreamFile<CDvrStream> {};
class CZwsjFile : public CStreamFile<CZwsjStream> {};
class CSanliFile : public CStreamFile<CSanliStream> {};
class CHengYiFile : public CStreamFile<CHengYiStream> {};
class CDaliFile : public CStreamFile<CDaliStream> {};
class CHikPrivateFile : public CStreamFile<CHikPrivateStream> {};

// Makes no second reader: an index pass that needs one answers 13.
class CLangChiFile : public CStreamFile<CLangChiStream> {
public:
    IStreamAnalzyer* CreateStreamObj() override { return nullptr; }
};

// QMAV files: the key goes to the reader, and a frame read by index is decrypted again
// from the file's bytes. Makes no second reader.
class CQMAVFile : public CStreamFile<CQMAVStream> {
public:
    IStreamAnalzyer* CreateStreamObj() override { return nullptr; }
    // The reader's answer: 6 for a key it refuses.
    int SetExtInfo(unsigned int type, unsigned char* data, int length) override
    {
        return m_pQuarn != nullptr ? m_pQuarn->SetExtInfo(type, data, length) : QN_ERROR_PARAMETER;
    }
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override
    {
        CQNAutoMutexLock lock(ReadSideLock());
        const int rc = CFileParseBase::GetFrameByIndex(index, frame, extension);
        if (rc == QN_SUCCESS && frame->nEncryptType == QN_ENCRYPT_AES && frame->nEncryptLen != 0) {
            if (m_pQuarn != nullptr) static_cast<CQMAVStream*>(m_pQuarn)->ParseAESData(*frame);
        }
        return rc;
    }
};

// The maker's PS variant: a frame read by index is its pack's PES payloads of the
// frame's kind, gathered. Makes no second reader.
class CKVPSFile : public CStreamFile<CKVPSStream> {
public:
    IStreamAnalzyer* CreateStreamObj() override { return nullptr; }
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    // Appends to m_StreamBuffer the payloads of the video (1) or audio (2) PES packets
    // among the n bytes at data, each cut at the end of the bytes. Answers 0.
    virtual int GetStreamData(int frameType, const unsigned char* data, int n);

protected:
    CDynamicBuffer m_StreamBuffer;
};

// Kaer files: a frame read by index is its packets followed by their joined data.
// Makes no second reader.
class CKaerFile : public CStreamFile<CKaerStream> {
public:
    CKaerFile();
    IStreamAnalzyer* CreateStreamObj() override { return nullptr; }
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    // Append the n raw bytes and then the data of the packets of the frame's first
    // frame number to m_framedata; heads and data are read only inside the n bytes.
    int ParseVideo(const uint8_t* data, int n, FrameInfo* frame);
    int ParseAudio(const uint8_t* data, int n, FrameInfo* frame);
    static bool IsNewFrame(const KAER_FRAME_HEAD* current, const KAER_FRAME_HEAD* last);

private:
    int ParsePackets(const uint8_t* data, int n, bool audio, bool& first);

    bool m_nFirstVideoPacket;
    bool m_nFirstAudioPacket;
    CDynamicBuffer m_framedata;
    CDynamicBuffer m_pBuffer;
    KAER_FRAME_HEAD pCurrentUnit;
    KAER_FRAME_HEAD pLastUnit;
};

// AVI files: indexed by their own frame callback; an AAC frame read by index gets the
// ADTS header of the first AAC frame back in front, its length set to the frame's.
class CAVIFile : public CStreamFile<CAVIStream> {
public:
    CAVIFile();
    ~CAVIFile() override;
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode) override;
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;

private:
    uint8_t* m_pAACCodecConf;
};

}}  // namespace Kavro::Quarn

#endif
