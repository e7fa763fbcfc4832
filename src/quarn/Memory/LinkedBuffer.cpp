/*
 * Copies each run of bytes into its own heap block and lists only the block's address, so
 * inserting more never moves earlier bytes.
 */
#include "Memory/LinkedBuffer.h"

#include <cstring>
#include <new>

namespace Kavro { namespace Quarn {

CLinkedBuffer::CLinkedBuffer() {}

CLinkedBuffer::~CLinkedBuffer()
{
    Clear();
}

unsigned char* CLinkedBuffer::InsertBuffer(const unsigned char* p, unsigned int n)
{
    if (p == nullptr || n == 0) {
        return nullptr;
    }
    unsigned char* block = new (std::nothrow) unsigned char[n];
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, p, n);
    // push_back can throw when its node cannot be allocated; the list does not own the block yet,
    // so it is freed here.
    try {
        m_listBuffer.push_back(block);
    } catch (...) {
        delete[] block;
        return nullptr;
    }
    return block;
}

void CLinkedBuffer::Clear()
{
    for (unsigned char* block : m_listBuffer) {
        delete[] block;
    }
    m_listBuffer.clear();
}

}}  // namespace Kavro::Quarn
