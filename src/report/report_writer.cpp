/*
 * Lays a finished length distribution out as comma-separated text through the numbered-file layer.
 * The settings give the path and enzyme names, the distribution gives bins, counts and sums, and
 * two label tables drive the rows that share a layout. Each step's writes are followed by
 * endOfStep with that step's number, so writes and numbers have to be moved together.
 */
#include "report/report_writer.h"

#include <array>
#include <cstddef>
#include <string>

#include "textio/failure.h"
#include "textio/number_text.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// Statement numbers of the report's steps, shown by a failure dialog.
constexpr int32_t kFileNumberStatement = 367;
constexpr int32_t kOpenStatement = 368;
constexpr int32_t kHeadingLabelStatement = 370;
constexpr int32_t kEnzymeNameStatement = 372;
constexpr int32_t kHeadingEndStatement = 374;
constexpr int32_t kCategoriesLabelStatement = 376;
constexpr int32_t kCategoryStatement = 378;
constexpr int32_t kOverflowCategoryStatement = 380;
constexpr int32_t kCountStatement = 388;
constexpr int32_t kCountLineEndStatement = 390;
constexpr int32_t kSumStatement = 402;
constexpr int32_t kSumLineEndStatement = 404;

// Serves the count rows and the sum rows alike. Only the label has a statement number of its own;
// the values of all rows in a table share one.
struct CountLine {
  const char* label;
  int32_t labelStatement;
  FragmentCategory category;
};

constexpr std::array<CountLine, 2> kCountLines = {{
    {"Same overhang: ", 383, Same},
    {"Different overhang: ", 385, Different},
}};

// The sums have a row for All, while the count table stops at Same and Different.
constexpr std::array<CountLine, 3> kSumLines = {{
    {"Sum of same overhang segments: ", 395, Same},
    {"Sum of different overhang segments: ", 397, Different},
    {"Sum of all segments: ", 399, All},
}};

}  // namespace

int16_t writeDistributionReport(const ReportSettings& settings,
                                const LengthDistribution& distribution) {
  const int16_t number = freeFileNumber();
  endOfStep(kFileNumberStatement);
  std::string path;
  // The parts are joined as they stand: "out/" and "r.txt" give "out/r.txt", but "out" would give
  // "outr.txt". An empty directory makes fileName the whole path.
  path.reserve(settings.directory.size() + settings.fileName.size());
  path.append(settings.directory).append(settings.fileName);
  openFile(path, FileMode::kWriting, number);
  endOfStep(kOpenStatement);

  // Line 1: the enzymes.
  writeItem(number,
            "Fragment size distribution for double digest with: ", false,
            false);
  endOfStep(kHeadingLabelStatement);
  for (const EnzymeEntry& enzyme : settings.enzymes) {
    // The separator goes before every name, the first included, so names A and B give " , A , B"
    // ahead of the closing text.
    writeItem(number, " , ", false, false);
    writeItem(number, enzyme.name, false, false);
    endOfStep(kEnzymeNameStatement);
  }
  writeItem(number, ", enzyme(s)", false, true);
  endOfStep(kHeadingEndStatement);

  // Line 2: each bin's lower limit, then the overflow bin as ">" and the
  // maximum.
  writeItem(number, "Categories: ", false, false);
  endOfStep(kCategoriesLabelStatement);
  for (int32_t b = 0; b <= distribution.lastRegularBin; ++b) {
    writeItem(number, ",", false, false);
    // A bin size of 100 gives 0, 100, 200 and so on. The limit passes through float, which holds
    // whole numbers exactly up to 16777216.
    writeItem(number, numberText(static_cast<float>(b * distribution.binSize)),
              true, false);
    endOfStep(kCategoryStatement);
  }
  writeItem(number, ",>", false, false);
  writeItem(number, numberText(distribution.maxFragmentLength), true, true);
  endOfStep(kOverflowCategoryStatement);

  // Lines 3 and 4: the 64-bit counts.
  for (const CountLine& line : kCountLines) {
    writeItem(number, line.label, false, false);
    endOfStep(line.labelStatement);
    for (int32_t b = 0; b <= distribution.overflowBin; ++b) {
      writeItem(number, ",", false, false);
      writeItem(number,
                numberText(distribution.counts[static_cast<size_t>(
                    b)][static_cast<size_t>(line.category)]),
                true, false);
      endOfStep(kCountStatement);
    }
    // The values are written with the last flag off, so a separate item has to end the row.
    writeItem(number, "", false, true);
    endOfStep(kCountLineEndStatement);
  }

  // Lines 5 to 7: the 64-bit length sums.
  for (const CountLine& line : kSumLines) {
    writeItem(number, line.label, false, false);
    endOfStep(line.labelStatement);
    for (int32_t b = 0; b <= distribution.overflowBin; ++b) {
      writeItem(number, ",", false, false);
      writeItem(number,
                numberText(distribution.lengthSums[static_cast<size_t>(
                    b)][static_cast<size_t>(line.category)]),
                true, false);
      endOfStep(kSumStatement);
    }
    writeItem(number, "", false, true);
    endOfStep(kSumLineEndStatement);
  }
  return number;
}

}  // namespace torvapex
