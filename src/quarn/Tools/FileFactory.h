// Picks the file object for a path: storage-adapter files for "yzt://" paths, stdio files
// for the others, and the null object when the file cannot be opened.
#ifndef KAVRO_QUARN_TOOLS_FILEFACTORY_H
#define KAVRO_QUARN_TOOLS_FILEFACTORY_H

#include "Tools/FileManipulate.h"

namespace Kavro { namespace Quarn {

class CFileFactory {
public:
    // Always holds an object (null only when even the null object cannot be allocated).
    static IFileManipPtr createFileManipObj(const char* path, IFileManipulate::OPEN_MODE mode);
};

}}  // namespace Kavro::Quarn

#endif
