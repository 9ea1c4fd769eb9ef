// Sites prepared for the search, and the first-occurrence search of one site
// in a stretch of text: plain (memchr and memcmp), and at SSE2, AVX2 and NEON
// width (one body, vector_search.inc). Also the building blocks that the window
// scans inline: the plain search and the compare of a whole site at a
// candidate.

#ifndef TORVAPEX_DIGEST_SEARCH_FIRST_SITE_H_
#define TORVAPEX_DIGEST_SEARCH_FIRST_SITE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "digest/search/vector_ops.h"

namespace torvapex {

// A site prepared for the search, once per run: its bytes, and its first 16
// bytes padded with zeros for a fixed-width compare.
struct SitePattern {
  const char* site = nullptr;  // the site's bytes, not copied
  size_t length = 0;
  alignas(16) unsigned char head[16] = {};
};

// Fills `pattern` for the `length` bytes at `site`, which must stay in place
// while the pattern is used.
void prepareSitePattern(SitePattern& pattern, const char* site, size_t length);

// The first occurrence of the `siteLength` bytes at `site` (at least one) that
// starts at or after `from` and ends at or before `end`; null if there is none.
// May read up to kWindowSlack bytes past `end` (the window storage keeps that
// much slack), never before `from`. Searches with the code of searchLevel(),
// as the window scans do; every level gives the same answer.
const char* findSite(const char* from, const char* end, const char* site,
                     size_t siteLength);

// findSite for a prepared site of at least one byte.
const char* findPattern(const char* from, const char* end,
                        const SitePattern& pattern);

// What every level does first: true, with the answer in `found`, for a window
// too short for the site and for a one-byte site (memchr).
inline bool answeredWithoutSearch(const char* from, const char* end,
                                  const SitePattern& pattern,
                                  const char*& found) {
  if (from >= end || static_cast<size_t>(end - from) < pattern.length) {
    found = nullptr;
    return true;
  }
  if (pattern.length != 1) return false;
  found = static_cast<const char*>(
      std::memchr(from, pattern.site[0], static_cast<size_t>(end - from)));
  return true;
}

// The plain search: memchr for the first byte, then a compare of the rest.
inline const char* findPlain(const char* from, const char* end,
                             const SitePattern& pattern) {
  const char* found;
  if (answeredWithoutSearch(from, end, pattern, found)) return found;
  const size_t length = pattern.length;
  const char* const lastStart = end - length;
  const unsigned char first = static_cast<unsigned char>(pattern.site[0]);
  while (from <= lastStart) {
    const void* hit =
        std::memchr(from, first, static_cast<size_t>(lastStart - from) + 1);
    if (hit == nullptr) return nullptr;
    const char* candidate = static_cast<const char*>(hit);
    if (std::memcmp(candidate + 1, pattern.site + 1, length - 1) == 0) {
      return candidate;
    }
    from = candidate + 1;
  }
  return nullptr;
}

// The short masks of one row (vector_search.inc): for a stretch of at most
// kShortSpan bytes and a site of 2 to kShortSiteMax bytes, one bit per start
// position marks where the site's first two and last two bytes lie.
inline constexpr size_t kShortSpan = 128;
inline constexpr size_t kShortSiteMax = 16;

#if TORVAPEX_X86_SEARCH

// True when the site's bytes after the first four also match at `candidate`
// (a site longer than four bytes). Reads 16 bytes from `candidate`: at most
// 11 past `end`.
__attribute__((target("sse2"))) inline bool restMatches(
    const char* candidate, const SitePattern& pattern) {
  const size_t length = pattern.length;
  const __m128i text =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(candidate));
  // Unaligned, like every load of the prepared tables here: a row inside a
  // std::vector is not 16-byte aligned on every system (32-bit Windows'
  // allocator gives 8).
  const __m128i head =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern.head));
  const unsigned equal =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, head)));
  const unsigned wanted = length >= 16 ? 0xFFFFu : (1u << length) - 1u;
  if ((equal & wanted) != wanted) return false;
  return length <= 16 ||
         std::memcmp(candidate + 16, pattern.site + 16, length - 16) == 0;
}

#endif  // TORVAPEX_X86_SEARCH

#if TORVAPEX_NEON_SEARCH

// restMatches with NEON: the 16 bytes from `candidate` against the head, a
// nibble a byte. Reads 16 bytes from `candidate`: at most 11 past `end`.
inline bool restMatches(const char* candidate, const SitePattern& pattern) {
  const size_t length = pattern.length;
  const uint64_t equal =
      nibbleMask(vceqq_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(candidate)),
                          vld1q_u8(pattern.head)));
  const uint64_t wanted =
      length >= 16 ? ~uint64_t{0} : (uint64_t{1} << (4 * length)) - 1u;
  if ((equal & wanted) != wanted) return false;
  return length <= 16 ||
         std::memcmp(candidate + 16, pattern.site + 16, length - 16) == 0;
}

#endif  // TORVAPEX_NEON_SEARCH

#if TORVAPEX_X86_SEARCH || TORVAPEX_NEON_SEARCH
// Leaves out of `low` and `high` (places 64 and on) the places from `fitting`
// on.
inline void keepFitting(uint64_t& low, uint64_t& high, size_t fitting) {
  low &= fitting >= 64 ? ~uint64_t{0} : (uint64_t{1} << fitting) - 1u;
  high &= fitting >= 128  ? ~uint64_t{0}
          : fitting <= 64 ? 0
                          : (uint64_t{1} << (fitting - 64)) - 1u;
}
#endif

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_SEARCH_FIRST_SITE_H_
