// Small owned byte buffers of the converter library.
#ifndef KAVRO_VOLMEX_VXBUFFER_H
#define KAVRO_VOLMEX_VXBUFFER_H

#include <list>

namespace Kavro { namespace Volmex {

// One zeroed block allocated once.
class CAutoBuffer {
public:
    CAutoBuffer();
    ~CAutoBuffer();
    CAutoBuffer(const CAutoBuffer&) = delete;
    CAutoBuffer& operator=(const CAutoBuffer&) = delete;

    // -1 for a second call, n not above 0 or no memory.
    int Init(int n);
    unsigned char* GetBuffer() const { return m_pBuffer; }
    int GetLength() const { return m_nBufferLen; }

private:
    bool m_bHadInit;
    unsigned char* m_pBuffer;
    int m_nBufferLen;
};

// A growable byte buffer: from empty it grows to 16384 bytes, then doubles up to
// 256000 bytes and adds 65536 above that.
class CDynamicBuffer {
public:
    enum { BUFFER_START_BASE = 16384, REALLOC_STEP = 65536, DOUBLE_SIZE_THRELOD = 256000 };

    CDynamicBuffer();
    ~CDynamicBuffer();
    CDynamicBuffer(const CDynamicBuffer&) = delete;
    CDynamicBuffer& operator=(const CDynamicBuffer&) = delete;

    // An empty zeroed buffer of n bytes; 0, or 10 when memory runs out.
    int Init(int n);
    // 0; 1 for a null source; 10 when memory runs out (the buffer stays as it was).
    int AppendBuffer(const unsigned char* data, int length);
    void Clear() { m_nDataLen = 0; }
    unsigned char* GetBuffer() const { return m_pBuffer; }
    int GetDataLen() const { return m_nDataLen; }
    int GetMaxSize() const { return m_nMaxSize; }

private:
    unsigned char* m_pBuffer;
    int m_nMaxSize;
    int m_nDataLen;
};

// A list of copied byte blocks, each valid until Clear.
class CLinkedBuffer {
public:
    CLinkedBuffer() = default;
    ~CLinkedBuffer() { Clear(); }
    CLinkedBuffer(const CLinkedBuffer&) = delete;
    CLinkedBuffer& operator=(const CLinkedBuffer&) = delete;

    // The copy's address; null for no data or no memory.
    unsigned char* InsertBuffer(const unsigned char* data, int n);
    void Clear();

private:
    std::list<unsigned char*> m_blocks;
};

}}  // namespace Kavro::Volmex

#endif
