// The first-occurrence search and the short masks (vector_search.inc) compiled
// once for each vector level, in this file's own namespaces: sse2:: and avx2::
// (x86), neon:: (aarch64) findVector and shortMasksVector, each with its
// level's instructions.
// Internal to the site search.

#ifndef TORVAPEX_DIGEST_SEARCH_VECTOR_SEARCH_H_
#define TORVAPEX_DIGEST_SEARCH_VECTOR_SEARCH_H_

#include <cstddef>
#include <cstdint>

#include "digest/search/first_site.h"
#include "digest/search/vector_ops.h"

#if TORVAPEX_X86_SEARCH
namespace torvapex {
namespace {

TORVAPEX_BEGIN_TARGET("sse2")
namespace sse2 {
using Vec = Sse2Vector;
#include "digest/search/vector_search.inc"
}  // namespace sse2
TORVAPEX_END_TARGET

TORVAPEX_BEGIN_TARGET("avx2")
namespace avx2 {
using Vec = Avx2Vector;
#include "digest/search/vector_search.inc"
}  // namespace avx2
TORVAPEX_END_TARGET

}  // namespace
}  // namespace torvapex
#endif  // TORVAPEX_X86_SEARCH

#if TORVAPEX_NEON_SEARCH
namespace torvapex {
namespace {
namespace neon {
using Vec = NeonVector;
#include "digest/search/vector_search.inc"
}  // namespace neon
}  // namespace
}  // namespace torvapex
#endif  // TORVAPEX_NEON_SEARCH

#endif  // TORVAPEX_DIGEST_SEARCH_VECTOR_SEARCH_H_
