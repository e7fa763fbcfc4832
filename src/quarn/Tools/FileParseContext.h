// The read cursor a file reader keeps over the file object of its pass: it remembers
// where the file stands, so positions are counted without asking the file.
#ifndef KAVRO_QUARN_TOOLS_FILEPARSECONTEXT_H
#define KAVRO_QUARN_TOOLS_FILEPARSECONTEXT_H

#include <cstdint>
#include <cstring>

#include "Tools/FileManipulate.h"

namespace Kavro { namespace Quarn {

class CFileParseContext {
public:
    CFileParseContext() : m_nCurFilePos(0) {}
    explicit CFileParseContext(const IFileManipPtr& file) : m_pFile(file), m_nCurFilePos(0) {}

    // The 4 bytes at the file's position as they lie in memory; bytes a short read did not
    // reach read as 0. The position grows by the bytes read.
    uint32_t ReadInt32()
    {
        unsigned char bytes[4] = {0, 0, 0, 0};
        ReadBuffer(bytes, 4);
        uint32_t value;
        std::memcpy(&value, bytes, 4);
        return value;
    }

    long ReadBuffer(void* buffer, long length)
    {
        if (m_pFile.IsNull() || buffer == nullptr || length <= 0) return 0;
        const long got = m_pFile->ReadFile(buffer, length);
        if (got > 0) m_nCurFilePos += got;
        return got > 0 ? got : 0;
    }

    bool OffSetFilePos(int64_t delta)
    {
        if (m_pFile.IsNull() || !m_pFile->SetPos(static_cast<long>(delta), IFileManipulate::QN_FILE_CURRENT)) {
            return false;
        }
        m_nCurFilePos += delta;
        return true;
    }

    // Keeps the position when the file object refuses the seek.
    bool SetAbPos(int64_t pos)
    {
        if (m_pFile.IsNull() || !m_pFile->SetPos(static_cast<long>(pos), IFileManipulate::QN_FILE_BEGIN)) return false;
        m_nCurFilePos = pos;
        return true;
    }

    int64_t GetCurFilePos() const { return m_nCurFilePos; }
    IFileManipPtr& File() { return m_pFile; }

    IFileManipPtr m_pFile;
    int64_t m_nCurFilePos;
};

}}  // namespace Kavro::Quarn

#endif
