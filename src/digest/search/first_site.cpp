/*
 * Fills site patterns and sends each search to the code of the current level, chosen anew at every
 * call; findSite only wraps findPattern with a pattern that lasts for one call.
 */
#include "digest/search/first_site.h"

#include <algorithm>

#include "digest/search/search_level.h"
#include "digest/search/vector_search.h"

namespace torvapex {

void prepareSitePattern(SitePattern& pattern, const char* site, size_t length) {
  pattern.site = site;
  pattern.length = length;
  // Clears what a reused pattern may still hold; a 20-byte site fills all 16 bytes, and its last 4
  // are reached only through `site`.
  std::memset(pattern.head, 0, sizeof pattern.head);
  std::memcpy(pattern.head, site, std::min(length, sizeof pattern.head));
}

const char* findPattern(const char* from, const char* end,
                        const SitePattern& pattern) {
  switch (searchLevel()) {
#if TORVAPEX_X86_SEARCH
    case SearchLevel::kAvx512:
    case SearchLevel::kAvx2:
      return avx2::findVector(from, end, pattern);
    case SearchLevel::kSse2:
      return sse2::findVector(from, end, pattern);
#endif
#if TORVAPEX_NEON_SEARCH
    case SearchLevel::kNeon:
      return neon::findVector(from, end, pattern);
#endif
    // Also takes any level whose case this build leaves out.
    default:
      return findPlain(from, end, pattern);
  }
}

const char* findSite(const char* from, const char* end, const char* site,
                     size_t siteLength) {
  SitePattern pattern;
  prepareSitePattern(pattern, site, siteLength);
  return findPattern(from, end, pattern);
}

}  // namespace torvapex
