#ifndef KAVRO_VOLMEX_H
#define KAVRO_VOLMEX_H

// Functions of the conversion interface are the only symbols libvolmex.so exports.
#if defined(__GNUC__)
#define VX_EXPORT __attribute__((visibility("default")))
#else
#define VX_EXPORT
#endif

#ifdef __cplusplus
#define VX_API extern "C" VX_EXPORT
#else
#define VX_API VX_EXPORT
#endif

#endif
