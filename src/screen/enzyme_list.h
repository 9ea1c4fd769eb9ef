// The screen's enzymes: the shipped list (data/enzymes.tsv, built into the
// program) and the user's enzyme files, both in the same three-column form,
// and the choice of the candidates by name.

#ifndef TORVAPEX_SCREEN_ENZYME_LIST_H_
#define TORVAPEX_SCREEN_ENZYME_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvapex {

// One enzyme as the screen takes it.
struct ScreenEnzyme {
  std::string name;  // letters, digits, '.', '_', '-'; usable as a file name
  std::string site;  // 1 to 255 letters, in capitals
  // Characters of `site` before the cut on the given strand (0 to 32767).
  int32_t offset = 0;
};

inline constexpr size_t kMaxSiteLength = 255;
inline constexpr int32_t kMaxCutOffset = 32767;
// How many of the shipped list's first rows are screened when no names are
// given: the benchmark's twenty enzymes.
inline constexpr size_t kDefaultEnzymeCount = 20;

// Reads the rows of an enzyme file's text: a header line "name site offset",
// then one enzyme a line, the three fields separated by tabs or blanks. Blank
// lines and lines that begin with '#' are skipped; line ends LF or CR LF. On
// the first fault returns false with `error` = "LINE: what is wrong" (LINE
// counted from 1); `enzymes` then holds the rows before it.
bool parseEnzymeText(std::string_view text, std::vector<ScreenEnzyme>& enzymes,
                     std::string& error);

// The text of data/enzymes.tsv as built into the program.
std::string_view shippedEnzymeText();

// The shipped rows, parsed once.
const std::vector<ScreenEnzyme>& shippedEnzymes();

// `site` read on the other strand: reversed, A/T and C/G exchanged, the
// ambiguity letters by their partners (R/Y, K/M, B/V, D/H), other letters kept.
std::string reverseComplement(std::string_view site);

// The cut on the other strand counted in reverseComplement(site): the site's
// length minus `offset` (negative for an offset past the site).
inline int64_t mirroredOffset(const ScreenEnzyme& enzyme) {
  return static_cast<int64_t>(enzyme.site.size()) - enzyme.offset;
}

// Index of the enzyme named `name` in `catalogue`: the exact name, else the
// one name that matches ignoring case; -1 for none.
int findEnzyme(const std::vector<ScreenEnzyme>& catalogue,
               std::string_view name);

// Up to `count` names of `catalogue` closest to `name` (edit distance,
// ignoring case), closest first, ties in list order.
std::vector<std::string> closestNames(
    const std::vector<ScreenEnzyme>& catalogue, std::string_view name,
    size_t count = 3);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_ENZYME_LIST_H_
