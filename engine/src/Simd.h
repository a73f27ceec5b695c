// Whether the voice loop's vector code is built: SSE2, which every x86-64 processor has. Other
// targets take the plain loops beside each vector path.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PLINTH_ENGINE_SSE2 1
#endif
