// Runs a test body at every search level the processor has, so that each
// level's code is held to the same expectations.

#ifndef TORVAPEX_TESTS_SUPPORT_SEARCH_LEVELS_H_
#define TORVAPEX_TESTS_SUPPORT_SEARCH_LEVELS_H_

#include <gtest/gtest.h>

#include <string>

#include "digest/search/search_level.h"

namespace torvapex {

// Calls `body()` with the search level set to plain, SSE2 and AVX2 in turn,
// skipping those the processor lacks, each call traced with its level; the
// best level is set again afterwards, also when an assertion ends the body.
template <typename Body>
void forEverySearchLevel(Body&& body) {
  struct BestLevelAfterwards {
    ~BestLevelAfterwards() { setSearchLevel(bestSearchLevel()); }
  } restore;
  for (const SearchLevel level :
       {SearchLevel::kPlain, SearchLevel::kSse2, SearchLevel::kAvx2}) {
    if (setSearchLevel(level) != level) continue;
    SCOPED_TRACE("search level " + std::to_string(static_cast<int>(level)));
    body();
  }
}

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_SUPPORT_SEARCH_LEVELS_H_
