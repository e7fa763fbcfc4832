// The interface of a logical input buffer: the kept tail of earlier pieces followed
// by the caller's current piece, addressed by one logical index from 0.
#ifndef KAVRO_QUARN_MEMORY_BUFFERBASE_H
#define KAVRO_QUARN_MEMORY_BUFFERBASE_H

#include <cstdint>
#include <deque>

namespace Kavro { namespace Memory { class CPacket; } }

namespace Kavro { namespace Quarn {

class IBufferBase {
public:
    virtual ~IBufferBase() {}

    virtual int InitBuffer(int nSize) = 0;
    virtual int JoinData(unsigned char* data, int length) = 0;
    virtual int JoinData(Kavro::Memory::CPacket& packet) = 0;
    virtual int GetPacketBuffer(int index, int length, Kavro::Memory::CPacket& packet) = 0;
    virtual unsigned char* GetData(int index, int length) = 0;
    virtual int GetPacket(int index, int length, std::deque<Kavro::Memory::CPacket>& packets) = 0;
    virtual int Size() = 0;
    virtual int MaxSize() = 0;
    virtual unsigned char GetByte(int index) = 0;
    virtual unsigned char operator[](int index) = 0;
    virtual int SetCurParseIndex(int pos) = 0;
    virtual int ClearBuffer() = 0;
    virtual int MoveRemainBufferToFixBuffer() = 0;
    virtual int SaveRemainData(int pos) = 0;
    virtual bool IsIndexValid(int index) = 0;
    virtual bool IsLengthValid(int length) = 0;
    virtual bool IsParameterValid(int index, int length) = 0;
    virtual int GetRemainData(unsigned char** data, int* length) = 0;
    virtual int SetKeyPos(int streamStart, int frameStart) = 0;
    virtual int GetKeyPos(int64_t& streamStart, int64_t& frameStart) = 0;
    virtual int64_t GetDeletedLen() { return 0; }
    // The bytes from index on that lie in one place, read in place: their address, with
    // their count in *length; null (and 0) for an index outside the data.
    virtual const unsigned char* GetRun(int index, int* length)
    {
        *length = 0;
        (void)index;
        return nullptr;
    }
};

}}  // namespace Kavro::Quarn

#endif
