// The screen's results: one row per pair and genome, ranked within each
// genome, written as the tab-separated table and as one JSON document.

#ifndef TORVAPEX_SCREEN_SCREEN_TABLE_H_
#define TORVAPEX_SCREEN_SCREEN_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/pair_counts.h"

namespace torvapex {

struct ScreenRow {
  std::string first;
  std::string second;  // empty for an enzyme alone
  PairSummary summary;
  size_t listIndex = 0;  // place in the list order (ties keep it)
  size_t rank = 0;       // 1 for the best of its genome
};

struct GenomeResult {
  std::string name;        // as given ("-" for standard input)
  int64_t characters = 0;  // sequence characters read
  uint64_t records = 0;
  std::vector<ScreenRow> rows;  // ranked, best first
};

struct TableSettings {
  std::string method;  // "tube" or "table"
  bool sizeModel = false;
  bool depth = false;  // --read-pairs given
  double readPairs = 0;
  double samples = 1;
  bool target = false;
  double targetLoci = 0;
  size_t top = 0;  // rows kept per genome; 0 for all
};

// Sorts `rows` best first (stable: ties keep the list order), keeps the
// best `top` (all for 0) and numbers their ranks.
void rankRows(std::vector<ScreenRow>& rows, const TableSettings& settings);

// A real with six decimals and a '.' whatever the locale.
std::string realText(double value);

// The depth column: read pairs / samples / the row's loci; empty where the
// loci are 0.
std::string depthText(const ScreenRow& row, const TableSettings& settings);

// The header line of the table, without its line end.
std::string tableHeader(const TableSettings& settings);

// The whole table: for the table method a first line that says its result
// depends on the pair's order and the line width, the header, then every
// genome's rows. Lines end in LF.
std::string tableText(const std::vector<GenomeResult>& genomes,
                      const TableSettings& settings);

// The JSON document: `optionsJson` (an object's text) as "options", every
// genome's size, and the rows.
std::string jsonText(const std::vector<GenomeResult>& genomes,
                     const TableSettings& settings,
                     const std::string& optionsJson);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_SCREEN_TABLE_H_
