// A stand-in for the storage adapter library, for tests only. It serves the files under
// the folder FAKE_YZT_ROOT, accepts only the user FAKE_YZT_USER with the password
// FAKE_YZT_PASSWORD, hands out at most FAKE_YZT_CHUNK bytes per read, and can inject read
// answers: FAKE_YZT_INJECT="<offset>:<answer>:<times>" answers <answer> (0, -1, -2, ...)
// <times> times once a read starts at or beyond <offset>. Built with FAKE_YZT_NO_OPEN it
// lacks the open entry point. At the end of a file a read answers -2.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Tools/YZTAdapter.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
struct Connection {
    std::string root;
    bool valid = false;
};

struct File {
    FILE* f = nullptr;
    long chunk = 0;
    int64_t injectAt = -1;
    int injectAnswer = 0;
    int injectTimes = 0;
};

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}
}  // namespace

FAKE_EXPORT void* yztCreate(__YZTConfig* config)
{
    if (config == nullptr || config->userName == nullptr || config->password == nullptr) return nullptr;
    Connection* c = new Connection;
    c->root = Env("FAKE_YZT_ROOT");
    c->valid = !c->root.empty() && Env("FAKE_YZT_USER") == config->userName &&
               Env("FAKE_YZT_PASSWORD") == config->password && config->address != nullptr && config->port != 0;
    if (!c->valid) {
        delete c;
        return nullptr;
    }
    return c;
}

FAKE_EXPORT void yztClose(void* handle) { delete static_cast<Connection*>(handle); }

FAKE_EXPORT int isYZTHandleValid(void* handle) { return handle != nullptr && static_cast<Connection*>(handle)->valid; }

#ifndef FAKE_YZT_NO_OPEN
FAKE_EXPORT void* yztOpenFile(void* handle, const char* name, int mode)
{
    if (!isYZTHandleValid(handle) || name == nullptr || mode != fileModeRead || std::strstr(name, "..") != nullptr) {
        return nullptr;
    }
    const std::string path = static_cast<Connection*>(handle)->root + "/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return nullptr;
    File* file = new File;
    file->f = f;
    file->chunk = std::atol(Env("FAKE_YZT_CHUNK").c_str());
    long long at = -1;
    int answer = 0, times = 0;
    if (std::sscanf(Env("FAKE_YZT_INJECT").c_str(), "%lld:%d:%d", &at, &answer, &times) == 3) {
        file->injectAt = at;
        file->injectAnswer = answer;
        file->injectTimes = times;
    }
    return file;
}
#endif

FAKE_EXPORT int isYZTFileHandleValid(void* file) { return file != nullptr && static_cast<File*>(file)->f != nullptr; }

FAKE_EXPORT int yztRead(void* handle, void* buffer, int count)
{
    File* file = static_cast<File*>(handle);
    if (!isYZTFileHandleValid(file) || count < 0) return -2;
    if (file->injectTimes > 0 && file->injectAt >= 0 && ftello(file->f) >= file->injectAt) {
        --file->injectTimes;
        return file->injectAnswer;
    }
    long want = count;
    if (file->chunk > 0 && want > file->chunk) want = file->chunk;
    // Stops short of the injection point, so the answer comes with the next read.
    if (file->injectTimes > 0 && file->injectAt >= 0 && ftello(file->f) + want > file->injectAt) {
        want = static_cast<long>(file->injectAt - ftello(file->f));
    }
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(want), file->f);
    // The end of the file is a refusal (-2): "nothing yet" would be waited for.
    return n == 0 && want > 0 ? -2 : static_cast<int>(n);
}

FAKE_EXPORT int yztSeek(void* handle, int64_t offset, int origin)
{
    File* file = static_cast<File*>(handle);
    if (!isYZTFileHandleValid(file)) return 0;
    return fseeko(file->f, static_cast<off_t>(offset), origin) == 0 ? 1 : 0;
}

FAKE_EXPORT int64_t yztTell(void* handle)
{
    File* file = static_cast<File*>(handle);
    return isYZTFileHandleValid(file) ? static_cast<int64_t>(ftello(file->f)) : -1;
}

FAKE_EXPORT void yztCloseFile(void* handle)
{
    File* file = static_cast<File*>(handle);
    if (file == nullptr) return;
    if (file->f != nullptr) std::fclose(file->f);
    delete file;
}

FAKE_EXPORT int yztGetLastError(void*) { return 0; }

FAKE_EXPORT const char* yztGetErrorMsg(int) { return ""; }
