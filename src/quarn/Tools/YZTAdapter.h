// The calling side of the storage adapter library: its configuration record, its modes
// and the eleven entry points, resolved by name at run time.
#ifndef KAVRO_QUARN_TOOLS_YZTADAPTER_H
#define KAVRO_QUARN_TOOLS_YZTADAPTER_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct __YZTConfig {
    const char* address;
    uint32_t port;
    const char* userName;
    const char* password;
    char reserved[120];
};

enum __YZTFileMode { fileModeRead = 1, fileModeWrite = 2 };
enum __YZTFileLocation { yztBegin = 0, yztCurrent = 1, yztEnd = 2 };

typedef void* (*PFN_yztCreate)(__YZTConfig* config);
typedef void (*PFN_yztClose)(void* handle);
typedef void* (*PFN_yztOpenFile)(void* handle, const char* name, int mode);
typedef int (*PFN_yztRead)(void* file, void* buffer, int count);
typedef int (*PFN_yztSeek)(void* file, int64_t offset, int origin);
typedef int64_t (*PFN_yztTell)(void* file);
typedef void (*PFN_yztCloseFile)(void* file);
typedef int (*PFN_isYZTHandleValid)(void* handle);
typedef int (*PFN_isYZTFileHandleValid)(void* file);
typedef int (*PFN_yztGetLastError)(void* handle);
typedef const char* (*PFN_yztGetErrorMsg)(int code);
}

static_assert(sizeof(__YZTConfig) == 152, "__YZTConfig is 152 bytes");
static_assert(offsetof(__YZTConfig, port) == 8, "__YZTConfig layout");
static_assert(offsetof(__YZTConfig, userName) == 16, "__YZTConfig layout");
static_assert(offsetof(__YZTConfig, reserved) == 32, "__YZTConfig layout");

#endif
