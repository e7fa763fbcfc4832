#ifndef KAVRO_BORLET_WRITERFACTORY_H
#define KAVRO_BORLET_WRITERFACTORY_H

// Creates the writer that serves a BL_STREAM_TYPE; null for a type without one.

#include <cstdint>

#include "PackageImpl/Package.h"

namespace Kavro { namespace Borlet {

CPackage* CreateWriter(uint32_t nType, BLCreateParamInner* param);

} }  // namespace Kavro::Borlet

#endif
