#include "Quarn/StreamAnalyzer.h"

#include <cstring>
#include <new>

#include "Encrypt/LazyCrypto.h"

namespace Kavro { namespace Quarn {

namespace {

// A key-id key record: the mark 1, 16 bytes of key id, 32 bytes of key.
const size_t kKeyRecordLen = 49;
const size_t kKeyIdLen = 16;
const size_t kKeyLen = 32;
const int kKeyBlockLen = 64;
// Bytes kept of undetected input once the limit is passed, so that a mark split over
// two pieces is still found.
const int kKeptAfterLimit = 4;

}  // namespace

CStreamAnalyzer::CStreamAnalyzer(int nBufferSize)
    : m_nBufferSize(nBufferSize),
      m_bChoosedClass(false),
      m_bProbeShared(true),
      m_pStreamAnalzyer(nullptr),
      m_nStreamType(0),
      m_nEncryptType(0),
      m_pendingKeys(kMaxPendingKeyBlocks),
      m_bKeySet(false),
      m_pInfoCallback(nullptr),
      m_userData(nullptr),
      m_bRawFrameSpans(true)
{
}

CStreamAnalyzer::~CStreamAnalyzer()
{
    Uninit();
}

int CStreamAnalyzer::Init()
{
    return QN_SUCCESS;
}

int CStreamAnalyzer::InitEx(int nStreamType)
{
    m_nStreamType = nStreamType;
    return Init();
}

int CStreamAnalyzer::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* user)
{
    (void)user;
    return m_frameStore.InputFrame(frame, extension);
}

int CStreamAnalyzer::GetLastError()
{
    return m_errorType.Get();
}

IStreamAnalzyer* CStreamAnalyzer::CreateReader(unsigned nStreamType)
{
    return m_creator.CreateStreamAnalyzer(nStreamType);
}

int CStreamAnalyzer::AnalyzeStreamType()
{
    if (m_nStreamType == 0) {
        m_nStreamType = m_creator.GetAnalyType(Probe());
    }
    if (m_nStreamType == 0) {
        m_errorType.Set(QN_ERROR_UNGET_STREAM_TYPE);
        return QN_ERROR_UNGET_STREAM_TYPE;
    }
    IStreamAnalzyer* reader = CreateReader(static_cast<unsigned>(m_nStreamType));
    if (reader == nullptr) {
        m_errorType.Set(QN_ERROR_STREAM_NOSUPPORT);
        return QN_ERROR_STREAM_NOSUPPORT;
    }
    if (reader->Init() != QN_SUCCESS) {
        delete reader;
        m_errorType.Set(QN_ERROR_SYSTEM_OUT_OF_MEMORY);
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    reader->SetRawFrameSpans(m_bRawFrameSpans);
    m_pStreamAnalzyer = reader;
    return QN_SUCCESS;
}

CLogicData* CStreamAnalyzer::Probe()
{
    // Until the view reaches the size from which the detector keeps only the last bytes,
    // it holds exactly what the handle holds (every piece since the start): the detector
    // reads the handle's data and nothing is copied twice.
    if (m_bProbeShared && m_logicData.Size() >= CParserCreator::kWholeProbeBytes) {
        const int size = m_logicData.Size();
        SeparateProbe(m_logicData.GetData(0, size), size);
    }
    return m_bProbeShared ? &m_logicData : &m_checkData;
}

void CStreamAnalyzer::SeparateProbe(unsigned char* bytes, int length)
{
    m_bProbeShared = false;
    if (bytes != nullptr && length > 0) {
        m_checkData.JoinData(bytes, length);
    }
}

int CStreamAnalyzer::ChooseReader()
{
    const int result = AnalyzeStreamType();
    if (result != QN_SUCCESS) {
        return result;
    }
    m_bChoosedClass = true;
    if (m_pInfoCallback != nullptr) {
        m_pStreamAnalzyer->SetInfoProcCallback(m_pInfoCallback, m_userData);
    }
    return QN_SUCCESS;
}

int CStreamAnalyzer::EnsureReader()
{
    if (m_bChoosedClass) {
        return QN_SUCCESS;
    }
    return ChooseReader();
}

int CStreamAnalyzer::ParseData(unsigned char* data, int length)
{
    m_frameStore.Clear();
    int result = m_logicData.JoinData(data, length);
    if (result == QN_SUCCESS && !m_bChoosedClass && !m_bProbeShared) {
        result = m_checkData.JoinData(data, length);
    }
    if (result != QN_SUCCESS) {
        m_errorType.Set(result);
        return result;
    }
    if (!m_bChoosedClass) {
        result = ChooseReader();
        if (result != QN_SUCCESS) {
            const int size = m_logicData.Size();
            if (size <= kMaxUndetectedBytes) {
                // A detector reading the handle's data has kept all of it already.
                if (!m_bProbeShared || result != QN_ERROR_UNGET_STREAM_TYPE) {
                    m_logicData.SetCurParseIndex(0);
                }
            } else {
                m_logicData.SetCurParseIndex(size - kKeptAfterLimit);
                m_checkData.ClearBuffer();
            }
            m_errorType.Set(result);
            return result;
        }
    }
    HandOverKeys();
    result = m_pStreamAnalzyer->ParseData(&m_logicData, this);
    if (result != QN_SUCCESS) {
        m_errorType.Set(result);
    }
    return result;
}

int CStreamAnalyzer::FlushBuffer()
{
    if (!m_bChoosedClass || m_pStreamAnalzyer == nullptr) {
        return QN_ERROR_UNGET_STREAM_TYPE;
    }
    HandOverKeys();
    // The caller's last piece may be gone by now: the reader flushes over the tail the
    // last parse kept and nothing else. The join turns that tail into the whole view (an
    // empty piece behind it), and keeping it all again lets a reader that joins a mark of
    // its own (or nothing) behind it still see it; logical indices and absolute positions
    // are those the next parse would see.
    static unsigned char s_noPiece[1] = {0};
    int result = m_logicData.JoinData(s_noPiece, 0);
    if (result == QN_SUCCESS) {
        result = m_logicData.SetCurParseIndex(0);
    }
    if (result != QN_SUCCESS) {
        return result;
    }
    return m_pStreamAnalzyer->FlushBuffer(&m_logicData, this);
}

int CStreamAnalyzer::GetOneFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    return m_frameStore.GetFrame(frame, extension);
}

int CStreamAnalyzer::ClearBuffer()
{
    m_frameStore.Clear();
    if (m_bProbeShared && !m_bChoosedClass) {
        // The detector's view outlives the handle's data: between parses all of it is the
        // kept tail.
        unsigned char* kept = nullptr;
        int length = 0;
        if (m_logicData.GetRemainData(&kept, &length) == QN_SUCCESS) {
            SeparateProbe(kept, length);
            m_checkData.SetCurParseIndex(0);  // the copy outlives the handle's data
        }
    }
    m_logicData.ClearBuffer();
    return QN_SUCCESS;
}

int CStreamAnalyzer::GetRemainData(unsigned char** data, int* length)
{
    if (data == nullptr || length == nullptr) {
        m_errorType.Set(QN_ERROR_PARAMETER);
        return QN_ERROR_PARAMETER;
    }
    if (m_logicData.m_pBufferManager == nullptr) {
        // Nothing was ever given: nothing remains.
        *data = nullptr;
        *length = 0;
        return QN_SUCCESS;
    }
    const int result = m_logicData.GetRemainData(data, length);
    if (result != QN_SUCCESS) {
        m_errorType.Set(result);
    }
    return result;
}

int CStreamAnalyzer::GetStreamType()
{
    return m_nStreamType;
}

int CStreamAnalyzer::SetInfoProcCallback(fQNInfoCallback callback, void* user)
{
    m_pInfoCallback = callback;
    m_userData = user;
    if (m_pStreamAnalzyer != nullptr) {
        m_pStreamAnalzyer->SetInfoProcCallback(callback, user);
    }
    return QN_SUCCESS;
}

void CStreamAnalyzer::SetRawFrameSpans(bool keep)
{
    m_bRawFrameSpans = keep;
    if (m_pStreamAnalzyer != nullptr) {
        m_pStreamAnalzyer->SetRawFrameSpans(keep);
    }
}

int CStreamAnalyzer::GetParam(const char* key, long& value)
{
    int result = EnsureReader();
    if (result != QN_SUCCESS) {
        return result;
    }
    result = m_pStreamAnalzyer->GetParam(key, value);
    if (result != QN_SUCCESS) {
        m_errorType.Set(result);
    }
    return result;
}

int CStreamAnalyzer::SetParam(const char* key, long value)
{
    int result = EnsureReader();
    if (result != QN_SUCCESS) {
        return result;
    }
    result = m_pStreamAnalzyer->SetParam(key, value);
    if (result != QN_SUCCESS) {
        m_errorType.Set(result);
    }
    return result;
}

int CStreamAnalyzer::SetExtInfo(unsigned int type, unsigned char* key, int length)
{
    CQNAutoMutexLock lock(m_csMutex);
    if (length <= 0 || key == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    if (type != QN_ENCRYPT_AES && type != QN_ENCRYPT_AES256) {
        // A refused key leaves the keys already waiting as they are.
        return QN_ERROR_PARAMETER;
    }
    const int result = m_pendingKeys.AddPlain(type, key, length);
    if (result != QN_SUCCESS) {
        return result;
    }
    m_nEncryptType = type;
    m_bKeySet = true;
    return QN_SUCCESS;
}

int CStreamAnalyzer::SetParamEx(unsigned int type, QN_DECRYPT_PARAM* param, int length)
{
    CQNAutoMutexLock lock(m_csMutex);
    if (length <= 0 || param == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    switch (type) {
    case QN_PARAM_DECRYPT_AES:
        if (param->pKey == nullptr || param->nKeyLen <= 0) {
            return QN_ERROR_PARAMETER;
        }
        return SetExtInfo(QN_ENCRYPT_AES, param->pKey, param->nKeyLen);
    case QN_PARAM_DECRYPT_AES256: {
        if (param->pKey == nullptr || param->pKeyId == nullptr || param->nKeyIdLen <= 0 || param->nKeyLen <= 0) {
            return QN_ERROR_PARAMETER;
        }
        unsigned char record[kKeyRecordLen] = {0};
        record[0] = 1;
        const size_t idLen = static_cast<size_t>(param->nKeyIdLen) < kKeyIdLen ? param->nKeyIdLen : kKeyIdLen;
        const size_t keyLen = static_cast<size_t>(param->nKeyLen) < kKeyLen ? param->nKeyLen : kKeyLen;
        std::memcpy(record + 1, param->pKeyId, idLen);
        std::memcpy(record + 1 + kKeyIdLen, param->pKey, keyLen);
        const int result = SetExtInfo(QN_ENCRYPT_AES256, record, static_cast<int>(kKeyRecordLen));
        WipeSecret(record, sizeof(record));
        return result;
    }
    case QN_PARAM_DECRYPT_AES256_GDPR2:
        if (param->pKey == nullptr || param->nKeyLen < 0 || param->nKeyLen > kKeyBlockLen) {
            return QN_ERROR_PARAMETER;
        }
        return QueueKeyBlock(QN_ENCRYPT_AES256_GDPR2, param);
    case QN_PARAM_DECRYPT_GM_SM1_ECB:
    case QN_PARAM_DECRYPT_GM_SM1_OFB:
    case QN_PARAM_DECRYPT_GM_SM4_ECB:
    case QN_PARAM_DECRYPT_GM_SM4_OFB:
        if (param->pKey == nullptr || param->pKeyId == nullptr || param->nKeyIdLen <= 0 || param->nKeyIdLen > 20 ||
            param->nKeyLen <= 0 || param->nKeyLen > 16) {
            return QN_ERROR_PARAMETER;
        }
        // Types 5 to 8 carry the kinds 10 to 13.
        return QueueKeyBlock(type - QN_PARAM_DECRYPT_GM_SM1_ECB + QN_ENCRYPT_SM1_ECB, param);
    default:
        return QN_ERROR_PARAMETER;
    }
}

int CStreamAnalyzer::QueueKeyBlock(unsigned int kind, const QN_DECRYPT_PARAM* param)
{
    const int result = m_pendingKeys.AddRecord(kind, *param);
    if (result != QN_SUCCESS) {
        return result;
    }
    m_nEncryptType = kind;
    m_bKeySet = true;
    return QN_SUCCESS;
}

void CStreamAnalyzer::HandOverKeys()
{
    if (!m_bKeySet.load() || m_pStreamAnalzyer == nullptr) {
        return;
    }
    CQNAutoMutexLock lock(m_csMutex);
    if (!m_bKeySet.load()) {
        return;
    }
    m_pendingKeys.HandOverTo(m_pStreamAnalzyer, kKeyBlockLen, false);
    m_bKeySet = false;
}

size_t CStreamAnalyzer::PendingKeyCount()
{
    CQNAutoMutexLock lock(m_csMutex);
    return m_pendingKeys.Size();
}

int CStreamAnalyzer::Uninit()
{
    ClearBuffer();
    delete m_pStreamAnalzyer;
    m_pStreamAnalzyer = nullptr;
    m_bChoosedClass = false;
    CQNAutoMutexLock lock(m_csMutex);
    m_pendingKeys.Clear();
    m_bKeySet = false;
    return QN_SUCCESS;
}

}}  // namespace Kavro::Quarn
