/* Basic types shared by the proxy library, the mail library and the crypto layer.
 * Plain C so that hosts written in C can include every public header. */
#ifndef QEL_TYPES_H
#define QEL_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QEL_EXTERN_C extern "C"
#define QEL_BEGIN_DECLS extern "C" {
#define QEL_END_DECLS }
#else
#define QEL_EXTERN_C
#define QEL_BEGIN_DECLS
#define QEL_END_DECLS
#endif

/* Symbols of the shared libraries are hidden unless marked with the export macro. */
#define QEL_EXPORT __attribute__((visibility("default")))

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;

/* 0 is success, negative values are failures. */
typedef i32 QELError;

#endif
