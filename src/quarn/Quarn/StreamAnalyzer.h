// The object behind a stream handle: holds the caller's pieces until the format is
// known, creates the matching reader, hands it the pending keys and the input, and
// queues the frames it delivers for the caller to take one at a time.
#ifndef KAVRO_QUARN_QUARN_STREAMANALYZER_H
#define KAVRO_QUARN_QUARN_STREAMANALYZER_H

#include <atomic>
#include <cstdint>

#include "FileAnalzyer/SimulateByStream/FrameStore.h"
#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IFrameCallBack.h"
#include "IAnalyzer/IGetError.h"
#include "IAnalyzer/IStreamAnalzyer.h"
#include "Memory/LogicData.h"
#include "ParserMethod/ParserCreator.h"
#include "Quarn/PendingKeys.h"
#include "Quarn/QNError.h"
#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

class CStreamAnalyzer : public IFrameCallBack, public IGetError {
public:
    // Undetected input kept while the format is unknown; beyond it only the last bytes stay.
    static const int kMaxUndetectedBytes = 0x400000;
    // Key blocks of kinds 9 to 13 that may wait for a reader; a further one replaces the oldest.
    static const int kMaxPendingKeyBlocks = 10;

    explicit CStreamAnalyzer(int nBufferSize);
    ~CStreamAnalyzer() override;
    CStreamAnalyzer(const CStreamAnalyzer&) = delete;
    CStreamAnalyzer& operator=(const CStreamAnalyzer&) = delete;

    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* user) override;
    int GetLastError() override;
    // Key intake of QN_StreamEncryptKey: kind 1 (AES key) or 8 (key-id key records).
    virtual int SetExtInfo(unsigned int type, unsigned char* key, int length);

    int Init();
    int InitEx(int nStreamType);
    int ParseData(unsigned char* data, int length);
    int FlushBuffer();
    int GetOneFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    int ClearBuffer();
    int GetRemainData(unsigned char** data, int* length);
    int GetStreamType();
    int SetInfoProcCallback(fQNInfoCallback callback, void* user);
    // Named reader parameters. Without a reader the format is detected first (once per
    // call); when that fails its code is answered and nothing is stored.
    int GetParam(const char* key, long& value);
    int SetParam(const char* key, long value);
    // Key blocks of QN_SetParam types 2 to 8.
    int SetParamEx(unsigned int type, QN_DECRYPT_PARAM* param, int length);
    // Raw input spans in the frames (on by default): kept for the reader made later and
    // handed to one that exists.
    void SetRawFrameSpans(bool keep);
    int Uninit();

    // Creates the reader when none exists yet (detecting the format when it is not
    // known); 0 when a reader is ready.
    int EnsureReader();
    bool HasReader() const { return m_bChoosedClass; }
    int GetBufferSize() const { return m_nBufferSize; }
    size_t PendingKeyCount();

protected:
    // Makes the reader for a stream type (the reader factory); null when there is none.
    virtual IStreamAnalzyer* CreateReader(unsigned nStreamType);

private:
    int AnalyzeStreamType();
    // The detector's view of the input: the handle's own data while that holds all the
    // view would, a copy from the size at which the detector starts to drop bytes.
    CLogicData* Probe();
    // Gives the detector a view of its own holding these bytes.
    void SeparateProbe(unsigned char* bytes, int length);
    int ChooseReader();
    void HandOverKeys();
    int QueueKeyBlock(unsigned int kind, const QN_DECRYPT_PARAM* param);

    int32_t m_nBufferSize;
    bool m_bChoosedClass;
    CError m_errorType;
    CLogicData m_logicData;
    CLogicData m_checkData;
    bool m_bProbeShared;  // the detector reads m_logicData itself, m_checkData is unused
    IStreamAnalzyer* m_pStreamAnalzyer;
    CFrameStore m_frameStore;
    int32_t m_nStreamType;
    uint32_t m_nEncryptType;  // kind of the last key taken
    CParserCreator m_creator;
    CPendingKeys m_pendingKeys;
    CQNMutex m_csMutex;
    std::atomic<bool> m_bKeySet;
    fQNInfoCallback m_pInfoCallback;
    void* m_userData;
    bool m_bRawFrameSpans;
};

}}  // namespace Kavro::Quarn

#endif
