// The few platform services of the demuxer: where this library lies, loading the
// storage adapter, and sleeping.
#ifndef KAVRO_QUARN_TOOLS_QNSYSTEM_H
#define KAVRO_QUARN_TOOLS_QNSYSTEM_H

namespace Kavro { namespace Quarn {

class CQNSystem {
public:
    // Paths handed to the loader are at most this long, terminator excluded.
    static const int kMaxPath = 1024;

    // The directory of the library holding this code, with its trailing separator; empty
    // when the loader reports no directory, "./" when it reports no path. A path that does
    // not fit in size bytes gives an empty string.
    static void GetModulePath(void* hModule, char* buffer, int size);
    // Loads name from this library's directory; null when the directory is not absolute
    // or the joined path is too long.
    static void* Load(const char* name);
    // dlopen of an absolute path ending in ".so"; null for anything else, so the loader
    // never searches the working directory or the library path.
    static void* JQLoadLibrary(const char* path);
    static void* GetProcAddress(void* handle, const char* name);
    static bool FreeLibrary(void* handle);
    static void QNSleep(int ms);
    static bool SetModuleHandle(void* handle);
    static bool SetModulePath() { return true; }

    // Where the storage adapter is taken from: the setting KAVRO_STORAGE_ADAPTER when it
    // is set (an absolute ".so" path), else "libYZTAdapter64.so" beside this library.
    static void* LoadStorageAdapter();
};

// The demuxer's log: it writes nothing.
class CQNLog {
public:
    CQNLog() {}
    ~CQNLog() {}
    int CreateLog(...);
    void SetSharedLibrary(bool shared) { m_bShared = shared; }

private:
    bool m_bShared = false;
};

}}  // namespace Kavro::Quarn

#endif
