#pragma once
// The format archetype for __attribute__((format(...))): the C library's printf, which on Windows
// is mingw's own (with %zu and the like), not the system DLL's.
#include <cstdio>

#if defined(__MINGW_PRINTF_FORMAT)
#define PAKEX_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define PAKEX_PRINTF_FORMAT printf
#endif
