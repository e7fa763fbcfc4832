// The file classes of the maker's own frame formats: KAV files (stream type 8), whose
// frames read back by index are decrypted with the keys given, and files of the old
// formats (194), whose pure audio is indexed by the positions the selector recorded.
// Both take frame times from the frames' calendar time.
#ifndef KAVRO_QUARN_PARSERMETHOD_KAVFILECLASSES_H
#define KAVRO_QUARN_PARSERMETHOD_KAVFILECLASSES_H

#include <vector>

#include "FileAnalzyer/SimulateByStream/StreamFile.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "StreamAnalzyer/OldStream/KVOldStream.h"

namespace Kavro { namespace Quarn {

// Milliseconds since the epoch of a frame's calendar time (local time).
int64_t CalendarTimeStamp(const FrameInfo* frame);

class CKVAVFile : public CStreamFile<CKVAVStream> {
public:
    CKVAVFile();
    ~CKVAVFile() override;

    // The key goes to the pass reader and to the reader that decrypts frames read back.
    int SetExtInfo(unsigned int type, unsigned char* key, int length) override;
    void CalcDuration(QN_FILE_INFO& info) override;
    int64_t RecalcTimeStamp(FrameInfo* frame) override { return CalendarTimeStamp(frame); }
    int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;

private:
    // Decrypts the copy in place; the patch bytes are written only inside it.
    void Decrypt(FrameInfo& frame, uint8_t* copy, int64_t len);

    // Decrypts on the caller's side, apart from the reader of a running pass.
    CKVAVStream* m_pDecryptor;
    std::vector<uint8_t> m_scratch;
};

class CKVOldFile : public CStreamFile<CKVOldStream> {
public:
    int64_t RecalcTimeStamp(FrameInfo* frame) override { return CalendarTimeStamp(frame); }
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode) override;
};

}}  // namespace Kavro::Quarn

#endif
