#ifndef KAVRO_OSTEL_LAZYLIBRARY_H
#define KAVRO_OSTEL_LAZYLIBRARY_H

// Shared libraries opened by their SONAMEs the first time a part needs them, so that a
// process that never does never maps them. A library once opened stays: objects it made
// may live to the end.

#include <dlfcn.h>

namespace Kavro {

// The library, opened with every symbol bound now and none shared; null when it cannot
// be loaded.
inline void* OpenLazyLibrary(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Sets entry to the library's function `name`; false when the library or the name is
// missing.
template <typename F>
inline bool FindEntry(void* lib, const char* name, F& entry) {
    entry = lib != nullptr ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    return entry != nullptr;
}

}  // namespace Kavro

#endif
