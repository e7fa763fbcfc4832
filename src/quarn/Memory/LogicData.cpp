/*
 * Forwards a reader's calls to one CLogicBuffer, which is created and initialised by the first
 * JoinData that brings non-null data. Until then the other methods answer with fixed fallback
 * values, so a reader may ask for sizes or bytes before any piece has arrived. One parse cycle is
 * JoinData, reads by logical index, then SetCurParseIndex to keep the unparsed tail for the next
 * join.
 */
#include "Memory/LogicData.h"

#include <new>

#include "Memory/LogicBuffer.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

CLogicData::CLogicData()
    : m_bMemReAlloc_prevPointerChange(false),
      m_pBufferManager(nullptr),
      m_nMemoryType(0),
      m_bHasInit(false),
      m_nClearCount(0)
{
}

CLogicData::~CLogicData()
{
    delete m_pBufferManager;
    m_pBufferManager = nullptr;
}

int CLogicData::JoinData(unsigned char* data, int length)
{
    if (data == nullptr) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (m_pBufferManager == nullptr) {
        m_pBufferManager = new (std::nothrow) CLogicBuffer();
        if (m_pBufferManager == nullptr) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
    }
    // A failed InitBuffer leaves the flag false and the manager in place, so the next join tries
    // the set-up again without allocating a second manager.
    if (!m_bHasInit) {
        if (m_pBufferManager->InitBuffer(0) != QN_SUCCESS) {
            return -1;
        }
        m_bHasInit = true;
    }
    return m_pBufferManager->JoinData(data, length);
}

int CLogicData::Init(int)
{
    return QN_SUCCESS;
}

int CLogicData::GetMemType()
{
    return m_nMemoryType;
}

int CLogicData::Size()
{
    return m_pBufferManager != nullptr ? m_pBufferManager->Size() : 0;
}

int CLogicData::MaxSize()
{
    return m_pBufferManager != nullptr ? m_pBufferManager->MaxSize() : 0;
}

int64_t CLogicData::GetDeletedLen()
{
    return m_pBufferManager != nullptr ? m_pBufferManager->GetDeletedLen() : 0;
}

unsigned char CLogicData::GetByte(int index)
{
    return m_pBufferManager != nullptr ? m_pBufferManager->GetByte(index) : 0;
}

unsigned char* CLogicData::GetData(int index, int length)
{
    return m_pBufferManager != nullptr ? m_pBufferManager->GetData(index, length) : nullptr;
}

bool CLogicData::GetShortValue(int index, uint16_t& value)
{
    const unsigned char* p = GetData(index, 2);
    if (p == nullptr) {
        return false;
    }
    // The first byte is the high one: 0x01 followed by 0xE0 gives 0x01E0, which is 480.
    value = static_cast<uint16_t>((p[0] << 8) | p[1]);
    return true;
}

int CLogicData::SetCurParseIndex(int pos)
{
    return SaveRemainData(pos);
}

int CLogicData::SaveRemainData(int pos)
{
    return m_pBufferManager != nullptr ? m_pBufferManager->SaveRemainData(pos) : -1;
}

int CLogicData::ClearBuffer()
{
    // Counted before the manager is checked, so GetClearCount changes even when the answer is -1.
    ++m_nClearCount;
    return m_pBufferManager != nullptr ? m_pBufferManager->ClearBuffer() : -1;
}

int CLogicData::GetRemainData(unsigned char** data, int* length)
{
    return m_pBufferManager != nullptr ? m_pBufferManager->GetRemainData(data, length) : -1;
}

int CLogicData::SetKeyPos(int streamStart, int frameStart)
{
    return m_pBufferManager != nullptr ? m_pBufferManager->SetKeyPos(streamStart, frameStart) : -1;
}

int CLogicData::GetKeyPos(int64_t& streamStart, int64_t& frameStart)
{
    return m_pBufferManager != nullptr ? m_pBufferManager->GetKeyPos(streamStart, frameStart) : -1;
}

}}  // namespace Kavro::Quarn
