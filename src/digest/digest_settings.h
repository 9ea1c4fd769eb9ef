// What a digestion run needs to know, filled by the program that runs it: the
// length bins and the enzyme rows in table order.

#ifndef TORVAPEX_DIGEST_DIGEST_SETTINGS_H_
#define TORVAPEX_DIGEST_DIGEST_SETTINGS_H_

#include <cstdint>
#include <span>

#include "digest/enzyme.h"

namespace torvapex {

struct DigestSettings {
  int32_t binSize = 5;               // 1 to 32767
  int32_t maxFragmentLength = 1000;  // 1 to 32767
  // The rows searched, in table order. Not copied: the entries must stay in
  // place and unchanged for the whole run (the fragment counter keeps the
  // address of the site that made the previous cut).
  std::span<const EnzymeEntry> enzymes;
};

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_DIGEST_SETTINGS_H_
