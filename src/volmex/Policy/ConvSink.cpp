#include "Policy/ConvSink.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "Policy/FramePolicy.h"
#include "Tools/VXFile.h"
#include "VolmexManager/Convert.h"

namespace Kavro { namespace Volmex {

namespace {

bool WriteAll(int fd, const uint8_t* data, int length)
{
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(length - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

// ---- own output file ---------------------------------------------------------------

CVXOutFile::CVXOutFile() : m_fd(-1) {}

CVXOutFile::~CVXOutFile()
{
    CloseFile();
}

bool CVXOutFile::OpenFile(const char* path, bool exclusive)
{
    CloseFile();
    m_fd = OpenOutputFd(path, exclusive);
    return m_fd >= 0;
}

bool CVXOutFile::CloseFile()
{
    if (m_fd < 0) {
        return true;
    }
    const bool ok = ::close(m_fd) == 0;
    m_fd = -1;
    return ok;
}

bool CVXOutFile::WriteAt(int64_t offset, int origin, const uint8_t* data, int length)
{
    if (m_fd < 0 || data == nullptr || length < 0) {
        return false;
    }
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) {
        return false;
    }
    if (::lseek(m_fd, static_cast<off_t>(offset), kWhence[origin]) < 0) {
        return false;
    }
    return WriteAll(m_fd, data, length);
}

// ---- debug copies ------------------------------------------------------------------

struct CVXDebugCopy::State {
    std::mutex lock;
    const char* name = nullptr;
    int fd = -1;
    bool disabled = false;
};

CVXDebugCopy::CVXDebugCopy(const char* name) : m_pState(new (std::nothrow) State)
{
    if (m_pState != nullptr) {
        m_pState->name = name;
    }
}

CVXDebugCopy::~CVXDebugCopy()
{
    if (m_pState != nullptr && m_pState->fd >= 0) {
        ::close(m_pState->fd);
    }
    delete m_pState;
}

CVXDebugCopy& CVXDebugCopy::Ps()
{
    static CVXDebugCopy copy("E:\\Convertps.ps");
    return copy;
}

CVXDebugCopy& CVXDebugCopy::Ts()
{
    static CVXDebugCopy copy("E:\\ConvertTs.ts");
    return copy;
}

void CVXDebugCopy::Append(const uint8_t* data, int length)
{
    if (m_pState == nullptr || data == nullptr || length <= 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_pState->lock);
    if (m_pState->disabled) {
        return;
    }
    if (m_pState->fd < 0) {
        m_pState->fd = ::open(m_pState->name, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_pState->fd < 0) {
            m_pState->disabled = true;
            return;
        }
    }
    if (!WriteAll(m_pState->fd, data, length)) {
        ::close(m_pState->fd);
        m_pState->fd = -1;
        m_pState->disabled = true;
    }
}

bool CVXDebugCopy::Usable()
{
    if (m_pState == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_pState->lock);
    return !m_pState->disabled;
}

void CVXDebugCopy::Reset()
{
    if (m_pState == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_pState->lock);
    if (m_pState->fd >= 0) {
        ::close(m_pState->fd);
    }
    m_pState->fd = -1;
    m_pState->disabled = false;
}

// ---- sink --------------------------------------------------------------------------

CConvSink::CConvSink(ORDER order, CVXDebugCopy& debug)
    : m_cbPacket(nullptr),
      m_cbPacket2(nullptr),
      m_cbFile(nullptr),
      m_pUser(nullptr),
      m_bFileWriteEnable(false),
      m_eOrder(order),
      m_debug(debug),
      m_bWriteFailed(false)
{
}

int CConvSink::SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser)
{
    if (cbFile == nullptr) {
        return -1;
    }
    m_cbFile = cbFile;
    m_pUser = pUser;
    return 0;
}

void CConvSink::TakeCallbacks(const CConvert& record, int nParam)
{
    if (nParam == 0) {
        m_cbPacket = record.fVXPacketsCallback;
    } else {
        m_cbFile = record.fVXPacketsCallbackEx;
    }
    m_cbPacket2 = record.fVXFrameDataCallback;
    m_pUser = record.pPacketUser;
}

int CConvSink::Deliver(BLOutputData* data, BLOutputInfo* info)
{
    if (data == nullptr) {
        return -1;
    }
    const int length = data->data_size > 0 ? data->data_size : 0;
    auto toFile = [&]() {
        if (!m_fFile.WriteAt(data->offset_pos64, data->offset_type, data->data_pointer, length)) {
            m_bWriteFailed = true;
            data->data_size = 0;
        }
    };
    if (m_cbPacket2 != nullptr) {
        VX_FRAME_INFO desc;
        FillFrameDescription(info, desc);
        m_cbPacket2(&desc, data->data_pointer, length, m_pUser);
    } else if (m_cbPacket != nullptr) {
        m_cbPacket(data->data_pointer, length, m_pUser);
    } else if (m_eOrder == ORDER_PS && m_cbFile != nullptr) {
        m_cbFile(data->data_pointer, length, data->offset_pos64, data->offset_type, m_pUser);
    } else if (m_fFile.IsOpen()) {
        toFile();
    } else if (m_cbFile != nullptr) {
        m_cbFile(data->data_pointer, length, data->offset_pos64, data->offset_type, m_pUser);
    }
    if (m_bFileWriteEnable) {
        m_debug.Append(data->data_pointer, length);
    }
    return 0;
}

bool CConvSink::TakeWriteFailed()
{
    const bool failed = m_bWriteFailed;
    m_bWriteFailed = false;
    return failed;
}

}}  // namespace Kavro::Volmex
