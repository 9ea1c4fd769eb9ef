/*
 * Parses enzyme tables and looks names up in the resulting lists. parseEnzymeText cuts the text
 * into lines, fieldsOf cuts a line into fields, and rowFault both checks a row and fills the
 * enzyme from it, handing a fault back as text that then gets its line number. Comparisons that
 * ignore case go through lowered, so duplicate checks, lookup and suggestions agree on what counts
 * as the same name.
 */
#include "screen/enzyme_list.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace torvapex {
namespace {

// Plain ranges keep the test independent of the locale and valid for any char value, negative ones
// included.
bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool isNameCharacter(char c) {
  return isLetter(c) || isDigit(c) || c == '.' || c == '_' || c == '-';
}

// The fields of `line` split at runs of tabs and blanks.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  // The views point into the caller's text and are valid only as long as it is.
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == '\t' || line[at] == ' ')) ++at;
    // Trailing blanks add no empty field, so a line of blanks alone yields no fields and is
    // skipped as blank.
    if (at == line.size()) break;
    const size_t start = at;
    while (at < line.size() && line[at] != '\t' && line[at] != ' ') ++at;
    fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return result;
}

// Levenshtein distance with a single row kept: before round i, row[j] is the cost of turning the
// first i - 1 characters of a into the first j of b. diagonal saves the old row[j - 1], already
// overwritten when it is needed. For "ab" and "b" the row goes 0,1 then 1,1 then 2,1, so the
// distance is 1.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Checks one row; an empty result means it is good.
std::string rowFault(const std::vector<std::string_view>& fields,
                     ScreenEnzyme& enzyme) {
  if (fields.size() != 3) {
    return "a row has three fields (name, site, offset), this one has " +
           std::to_string(fields.size());
  }
  // fieldsOf returns no empty fields, so name[0] exists in the test below.
  const std::string_view name = fields[0];
  if (name.size() > 64) return "the name is longer than 64 characters";
  if (!std::all_of(name.begin(), name.end(), isNameCharacter) ||
      name[0] == '.' || name[0] == '-') {
    return "the name \"" + std::string(name) +
           "\" holds a character other than letters, digits, '.', '_' and '-' "
           "(or begins with '.' or '-')";
  }
  const std::string_view site = fields[1];
  if (site.size() > kMaxSiteLength) {
    return "the site is longer than 255 letters";
  }
  if (!std::all_of(site.begin(), site.end(), isLetter)) {
    return "the site \"" + std::string(site) +
           "\" holds a character that is not a letter";
  }
  const std::string_view offset = fields[2];
  int32_t value = -1;
  const auto parsed =
      std::from_chars(offset.data(), offset.data() + offset.size(), value);
  // The digit test rejects "-5", which from_chars would accept. A number too large for int32_t
  // leaves value at -1, below the limit, so parsed.ec has to be tested as well; 32768 is caught by
  // the last comparison.
  if (offset.empty() || !std::all_of(offset.begin(), offset.end(), isDigit) ||
      parsed.ec != std::errc() || parsed.ptr != offset.data() + offset.size() ||
      value > kMaxCutOffset) {
    return "the offset \"" + std::string(offset) +
           "\" is not a whole number from 0 to 32767";
  }
  // Reached only when all three fields are good, so a faulty row leaves enzyme untouched. The
  // offset is not held against the site's length: 7 on a six-letter site passes and makes
  // mirroredOffset -1.
  enzyme.name.assign(name);
  enzyme.site.clear();
  for (char c : site) enzyme.site += upper(c);
  enzyme.offset = value;
  return std::string();
}

}  // namespace

bool parseEnzymeText(std::string_view text, std::vector<ScreenEnzyme>& enzymes,
                     std::string& error) {
  size_t lineNumber = 0;
  bool headerSeen = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a line feed still counts, and a closing line feed adds no extra line.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> fields = fieldsOf(line);
    // The empty test comes first because line[0] needs a character. A '#' after leading blanks
    // does not make a comment, and skipped lines still count in lineNumber.
    if (fields.empty() || line[0] == '#') continue;
    if (!headerSeen) {
      if (fields.size() != 3 || lowered(fields[0]) != "name" ||
          lowered(fields[1]) != "site" || lowered(fields[2]) != "offset") {
        error = std::to_string(lineNumber) +
                ": the first line is the header \"name site offset\"";
        return false;
      }
      headerSeen = true;
      continue;
    }
    ScreenEnzyme enzyme;
    const std::string fault = rowFault(fields, enzyme);
    if (!fault.empty()) {
      error = std::to_string(lineNumber) + ": " + fault;
      return false;
    }
    // Rows already in the vector before the call are compared too, so texts parsed into one vector
    // share one set of names.
    for (const ScreenEnzyme& earlier : enzymes) {
      if (lowered(earlier.name) == lowered(enzyme.name)) {
        error = std::to_string(lineNumber) + ": the name " + enzyme.name +
                " is given twice";
        return false;
      }
    }
    enzymes.push_back(std::move(enzyme));
  }
  if (!headerSeen) {
    error = std::to_string(lineNumber + (lineNumber == 0 ? 1 : 0)) +
            ": the file has no header \"name site offset\"";
    return false;
  }
  return true;
}

const std::vector<ScreenEnzyme>& shippedEnzymes() {
  // A static local is initialised once even when threads call at the same time, and the returned
  // reference stays valid until the program ends.
  static const std::vector<ScreenEnzyme> enzymes = [] {
    std::vector<ScreenEnzyme> parsed;
    std::string error;
    parseEnzymeText(shippedEnzymeText(), parsed, error);
    return parsed;
  }();
  return enzymes;
}

std::string reverseComplement(std::string_view site) {
  // Reversed first, then exchanged letter by letter in place: GGTCTC becomes CTCTGG, then GAGACC.
  std::string result(site.rbegin(), site.rend());
  for (char& c : result) {
    switch (c) {
      case 'A':
        c = 'T';
        break;
      case 'T':
        c = 'A';
        break;
      case 'C':
        c = 'G';
        break;
      case 'G':
        c = 'C';
        break;
      case 'R':
        c = 'Y';
        break;
      case 'Y':
        c = 'R';
        break;
      case 'K':
        c = 'M';
        break;
      case 'M':
        c = 'K';
        break;
      case 'B':
        c = 'V';
        break;
      case 'V':
        c = 'B';
        break;
      case 'D':
        c = 'H';
        break;
      case 'H':
        c = 'D';
        break;
      // S, W and N are their own partners, so keeping them is correct. Small letters also end up
      // here, so the site has to be in capitals, as rowFault makes it.
      default:
        break;
    }
  }
  return result;
}

int findEnzyme(const std::vector<ScreenEnzyme>& catalogue,
               std::string_view name) {
  // The exact pass comes first so that names differing only in case can still be told apart.
  for (size_t i = 0; i < catalogue.size(); ++i) {
    if (catalogue[i].name == name) return static_cast<int>(i);
  }
  int found = -1;
  const std::string wanted = lowered(name);
  for (size_t i = 0; i < catalogue.size(); ++i) {
    if (lowered(catalogue[i].name) == wanted) {
      // A second match makes the name ambiguous: with "Ab" and "AB" listed, "ab" gives -1 while
      // "AB" gives its own index.
      if (found >= 0) return -1;
      found = static_cast<int>(i);
    }
  }
  return found;
}

std::vector<std::string> closestNames(
    const std::vector<ScreenEnzyme>& catalogue, std::string_view name,
    size_t count) {
  const std::string wanted = lowered(name);
  std::vector<std::pair<size_t, size_t>> ranked;  // distance, index
  for (size_t i = 0; i < catalogue.size(); ++i) {
    ranked.emplace_back(editDistance(wanted, lowered(catalogue[i].name)), i);
  }
  // ranked is built in catalogue order, and a stable sort keeps that order among equal distances:
  // distances 2, 1, 1 give indexes 1, 2, 0.
  std::stable_sort(
      ranked.begin(), ranked.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (size_t i = 0; i < ranked.size() && i < count; ++i) {
    names.push_back(catalogue[ranked[i].second].name);
  }
  return names;
}

}  // namespace torvapex
