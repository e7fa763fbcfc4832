// A list of stable byte copies: each address handed out stays valid until Clear or
// destruction, whatever is inserted after it.
#ifndef KAVRO_QUARN_MEMORY_LINKEDBUFFER_H
#define KAVRO_QUARN_MEMORY_LINKEDBUFFER_H

#include <list>

namespace Kavro { namespace Quarn {

class CLinkedBuffer {
public:
    CLinkedBuffer();
    ~CLinkedBuffer();
    CLinkedBuffer(const CLinkedBuffer&) = delete;
    CLinkedBuffer& operator=(const CLinkedBuffer&) = delete;

    // Copies n bytes into a new block and answers its address; null for a null source,
    // n of 0, or when memory runs out (nothing is stored then).
    unsigned char* InsertBuffer(const unsigned char* p, unsigned int n);
    // Frees every block.
    void Clear();

    std::list<unsigned char*> m_listBuffer;
};

}}  // namespace Kavro::Quarn

#endif
