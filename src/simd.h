// The few SSE2 operations the bulk paths of the codecs and the escaper share.
// Only x86 builds have them; every other target takes the portable paths.
#ifndef PLAINCGI_SIMD_H
#define PLAINCGI_SIMD_H

#if defined(__SSE2__)
#include <emmintrin.h>

namespace plaincgi {

inline __m128i load16(const char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store16(char *p, __m128i block) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), block);
}

// One bit per lane that holds `byte`.
inline int mask_of(__m128i chunk, char byte) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(byte)));
}

}  // namespace plaincgi
#endif

#endif
