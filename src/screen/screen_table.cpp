/*
 * Orders the result rows and renders them as tab-separated text or as JSON. rankRows sorts, cuts
 * and numbers one list of rows; tableText and jsonText then print the rows in the order they find
 * them and copy the stored rank, so ranking must come first. The settings decide which optional
 * columns appear, and both renderers follow the same conditions, so a new column has to be added
 * to tableHeader, tableText and jsonText together.
 */
#include "screen/screen_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace torvapex {
namespace {

// The one measure behind the ranking, the target distance and the depth: the weighted sum when a
// size model is set, otherwise the plain count of different-end fragments in the window.
double rankingValue(const ScreenRow& row, const TableSettings& settings) {
  return settings.sizeModel
             ? row.summary.weighted[kDifferentFragment]
             : static_cast<double>(
                   row.summary.windowFragments[kDifferentFragment]);
}

double loci(const ScreenRow& row, const TableSettings& settings) {
  return rankingValue(row, settings);
}

// Adds the bases of both fragment kinds: 3000 and 1000 in a genome of 100000 characters give 0.04.
// A genome without characters gives 0 instead of a division by zero.
double windowShare(const ScreenRow& row, int64_t characters) {
  const int64_t bases = row.summary.windowBases[0] + row.summary.windowBases[1];
  return characters > 0
             ? static_cast<double>(bases) / static_cast<double>(characters)
             : 0.0;
}

}  // namespace

void rankRows(std::vector<ScreenRow>& rows, const TableSettings& settings) {
  // The stable sort keeps rows of equal value in the order they came in, so equal input gives
  // equal output. The comparison must stay strict (< or >, not <= or >=), as the sort requires.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const ScreenRow& a, const ScreenRow& b) {
                     const double x = rankingValue(a, settings);
                     const double y = rankingValue(b, settings);
                     // With a target the nearest row comes first, on either side: for 1000 loci,
                     // 1050 precedes 900, while 900 and 1100 are equal and keep their order.
                     if (settings.target) {
                       return std::fabs(x - settings.targetLoci) <
                              std::fabs(y - settings.targetLoci);
                     }
                     return x > y;
                   });
  // The cut follows the sort, so the best rows remain; a top of 0 keeps them all. Ranks start at 1
  // and differ even between rows of equal value.
  if (settings.top > 0 && rows.size() > settings.top) rows.resize(settings.top);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].rank = i + 1;
}

// to_chars ignores the locale, so the decimal point is '.' everywhere and 0.04 becomes "0.040000".
// It writes no terminating NUL, which is why the end is taken from result.ptr.
std::string realText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value,
                                    std::chars_format::fixed, 6);
  return std::string(text, result.ptr);
}

std::string depthText(const ScreenRow& row, const TableSettings& settings) {
  const double value = loci(row, settings);
  // Without loci there is nothing to divide the reads among, so the cell stays empty. Otherwise
  // 1000000 read pairs over 10 samples and 5000 loci give a depth of 20 for each locus.
  if (value == 0) return std::string();
  return realText(settings.readPairs / settings.samples / value);
}

// The names must stand in the order in which tableText appends the cells, with the optional groups
// under the same conditions; otherwise the columns shift against their headings.
std::string tableHeader(const TableSettings& settings) {
  std::string header =
      "genome\tfirst\tsecond\tmethod\tdiff_fragments\tdiff_bases\tsame_"
      "fragments\tsame_bases\tall_fragments\tall_bases\twindow_share";
  if (settings.sizeModel)
    header += "\tdiff_weighted\tsame_weighted\tall_weighted";
  if (settings.depth) header += "\tdepth";
  header += "\trank";
  return header;
}

std::string tableText(const std::vector<GenomeResult>& genomes,
                      const TableSettings& settings) {
  std::string text;
  // This note comes before the header line, so a reader of the table has to skip a first line that
  // begins with '#'.
  if (settings.method == "table") {
    text +=
        "# method table: the main program's result for the two-row table "
        "first, second; it depends on the pair's order and on the genome "
        "file's line width\n";
  }
  text += tableHeader(settings) + "\n";
  for (const GenomeResult& genome : genomes) {
    for (const ScreenRow& row : genome.rows) {
      const PairSummary& s = row.summary;
      text += genome.name + '\t' + row.first + '\t' + row.second + '\t' +
              settings.method;
      text += '\t' + std::to_string(s.windowFragments[kDifferentFragment]);
      text += '\t' + std::to_string(s.windowBases[kDifferentFragment]);
      text += '\t' + std::to_string(s.windowFragments[kSameFragment]);
      text += '\t' + std::to_string(s.windowBases[kSameFragment]);
      // The indexes 0 and 1 cover both fragment kinds, so the sum does not depend on which kind
      // has which number.
      text +=
          '\t' + std::to_string(s.windowFragments[0] + s.windowFragments[1]);
      text += '\t' + std::to_string(s.windowBases[0] + s.windowBases[1]);
      text += '\t' + realText(windowShare(row, genome.characters));
      if (settings.sizeModel) {
        text += '\t' + realText(s.weighted[kDifferentFragment]);
        text += '\t' + realText(s.weighted[kSameFragment]);
        text += '\t' + realText(s.weighted[0] + s.weighted[1]);
      }
      // An empty depth still gets its tab, which keeps the rank in the last column.
      if (settings.depth) text += '\t' + depthText(row, settings);
      text += '\t' + std::to_string(row.rank) + '\n';
    }
  }
  return text;
}

std::string jsonText(const std::vector<GenomeResult>& genomes,
                     const TableSettings& settings,
                     const std::string& optionsJson) {
  // ordered_json writes the keys in the order they are added; the library's plain json type would
  // sort them by name.
  nlohmann::ordered_json document;
  document["program"] = "torvapex-screen";
  document["version"] = "0.1";
  // `optionsJson` must be valid JSON text. parse throws on anything else, and the exception passes
  // on to the caller.
  document["options"] = nlohmann::ordered_json::parse(optionsJson);
  document["genomes"] = nlohmann::ordered_json::array();
  document["rows"] = nlohmann::ordered_json::array();
  for (const GenomeResult& genome : genomes) {
    // The nested braces form one object: a list whose elements are all pairs beginning with a
    // string is taken by the library as keys and values.
    document["genomes"].push_back({{"genome", genome.name},
                                   {"sequence_characters", genome.characters},
                                   {"records", genome.records}});
    for (const ScreenRow& row : genome.rows) {
      const PairSummary& s = row.summary;
      nlohmann::ordered_json item;
      item["genome"] = genome.name;
      item["first"] = row.first;
      item["second"] = row.second;
      item["method"] = settings.method;
      item["diff_fragments"] = s.windowFragments[kDifferentFragment];
      item["diff_bases"] = s.windowBases[kDifferentFragment];
      item["same_fragments"] = s.windowFragments[kSameFragment];
      item["same_bases"] = s.windowBases[kSameFragment];
      item["all_fragments"] = s.windowFragments[0] + s.windowFragments[1];
      item["all_bases"] = s.windowBases[0] + s.windowBases[1];
      // The JSON keeps the number itself, while the table rounds it to six decimals.
      item["window_share"] = windowShare(row, genome.characters);
      if (settings.sizeModel) {
        item["diff_weighted"] = s.weighted[kDifferentFragment];
        item["same_weighted"] = s.weighted[kSameFragment];
        item["all_weighted"] = s.weighted[0] + s.weighted[1];
      }
      if (settings.depth) {
        const double value = loci(row, settings);
        // null takes the place of the table's empty cell, since a division by 0 would give
        // infinity, for which JSON has no number.
        if (value == 0) {
          item["depth"] = nullptr;
        } else {
          item["depth"] = settings.readPairs / settings.samples / value;
        }
      }
      item["rank"] = row.rank;
      document["rows"].push_back(std::move(item));
    }
  }
  // Indented by two spaces. dump throws if a string is not valid UTF-8, so genome and enzyme names
  // must be UTF-8 by the time they reach here.
  return document.dump(2) + "\n";
}

}  // namespace torvapex
