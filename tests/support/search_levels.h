// Runs a test body at every search level the processor has, so that each
// level's code is held to the same expectations.

#ifndef TORVAPEX_TESTS_SUPPORT_SEARCH_LEVELS_H_
#define TORVAPEX_TESTS_SUPPORT_SEARCH_LEVELS_H_

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "digest/search/search_level.h"

namespace torvapex {

// Calls `body()` with the search level set to plain, SSE2, AVX2, AVX-512 and
// NEON in turn, each call traced with its level; a level the processor lacks
// is left out and said so on standard output (the tests that need the AVX-512
// level alone skip by name). The best level is set again afterwards, also
// when an assertion ends the body.
template <typename Body>
void forEverySearchLevel(Body&& body) {
  struct BestLevelAfterwards {
    ~BestLevelAfterwards() { setSearchLevel(bestSearchLevel()); }
  } restore;
  for (const SearchLevel level :
       {SearchLevel::kPlain, SearchLevel::kSse2, SearchLevel::kAvx2,
        SearchLevel::kAvx512, SearchLevel::kNeon}) {
    if (setSearchLevel(level) != level) {
      std::cout << "[ NOT RUN  ] search level " << searchLevelName(level)
                << ": the processor lacks it\n";
      continue;
    }
    SCOPED_TRACE(std::string("search level ") + searchLevelName(level));
    body();
  }
}

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_SUPPORT_SEARCH_LEVELS_H_
