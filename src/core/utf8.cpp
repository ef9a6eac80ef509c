#include "core/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace orlavine {

bool is_valid_utf8(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    // Runs of plain ASCII, sixteen bytes at a time where the processor has
    // the instructions for it, then eight, then one.
#if defined(__SSE2__) || defined(_M_X64)
    while (end - p >= 16 && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0) p += 16;
#endif
    while (end - p >= 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, p, sizeof w);
      if ((w & 0x8080808080808080ULL) != 0) break;
      p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p == end) break;
    const std::size_t length = utf8_character_length(std::string_view(p, static_cast<std::size_t>(end - p)));
    if (length == 0) return false;
    p += length;
  }
  return true;
}

}  // namespace orlavine
