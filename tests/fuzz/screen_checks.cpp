/*
 * Turns one run of arbitrary bytes into a single test of the screening code and returns an empty
 * text when it holds. The first byte picks the test: the screening engine in one of its two
 * methods, the enzyme file parser or the command line parser. The engine test builds settings and
 * a genome from the remaining bytes, screens the genome from the fake platform, and compares each
 * pair's fragment lengths with a second, separate computation. The parser tests check that what is
 * accepted lies within its limits and that a refusal explains itself.
 */
#include "fuzz/screen_checks.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <string_view>
#include <vector>

#include "screen/engine_adapter.h"
#include "screen/enzyme_list.h"
#include "screen/report_file.h"
#include "screen/screen_engine.h"
#include "screen/screen_models.h"
#include "screen/screen_options.h"
#include "support/fake_platform.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// Hands the input out from front to back. The bytes are borrowed, so the caller's buffer must
// outlive this object.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Past the end this gives 0 and stays there, so even an empty input decodes to complete settings
  // and no caller has to check the length.
  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  std::string rest() {
    std::string taken(reinterpret_cast<const char*>(data_ + position_),
                      size_ - position_);
    // Marks everything as used: a later byte() gives 0 and a later rest() an empty text.
    position_ = size_;
    return taken;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  // Never passes size_, so the subtraction in rest() cannot wrap around.
  size_t position_ = 0;
};

// Lengths up to this are compared one by one (bins of 1).
constexpr int32_t kExactLengths = 64;

// Puts the decoded settings into each failure text, so that a failing case can be understood
// without decoding its bytes by hand.
std::string describe(const std::vector<ScreenEnzyme>& enzymes,
                     const ScreenSettings& settings, size_t blockSize) {
  std::ostringstream text;
  text << " (" << (settings.method == ScreenMethod::kTable ? "table" : "tube")
       << ", block " << blockSize << ", threads " << settings.threads
       << ", batch " << settings.batchBytes
       << (settings.plainSearch ? ", plain search" : "")
       << (settings.includeEnds ? ", ends" : "") << ", enzymes";
  for (const ScreenEnzyme& enzyme : enzymes) {
    text << ' ' << enzyme.site << '/' << enzyme.offset;
  }
  text << ')';
  return text.str();
}

// The genome: bases, line ends, headers and the end marker stay, and so do
// the bytes from 240 up; every other byte becomes a base, so that sites are
// found.
std::string genomeOf(const std::string& bytes) {
  std::string genome = bytes;
  for (char& c : genome) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::string_view("ACGTNacgtn\n\r>\x1a").find(c) !=
            std::string_view::npos ||
        u >= 240) {
      continue;
    }
    // The table has 17 letters, 12 of them upper-case bases, so N stays rare. For example 'E' is
    // 69, and 69 % 17 = 1 gives 'C'.
    c = "ACGTACGTACGTacgtN"[u % 17];
  }
  return genome;
}

// The order in which bytes are drawn is the input format: moving, adding or dropping a byte() call
// changes what every kept input means.
std::string checkEngine(Input& in, bool table) {
  ScreenSettings settings;
  settings.method = table ? ScreenMethod::kTable : ScreenMethod::kTube;
  const size_t count = 2 + in.byte() % 3;
  for (size_t e = 0; e < count; ++e) {
    ScreenEnzyme enzyme;
    enzyme.name = "E" + std::to_string(e);
    const uint8_t lengthByte = in.byte();
    // Bytes below 230 give 1 to 6 bases, short enough to occur often in a small genome; the others
    // give 7 to 20. Byte 229 gives 2, byte 230 gives 13.
    const size_t length =
        lengthByte < 230 ? 1 + lengthByte % 6 : 7 + lengthByte % 14;
    for (size_t i = 0; i < length; ++i) {
      const uint8_t b = in.byte();
      enzyme.site += b >= 250 ? 'N' : "ACGT"[b % 4];
    }
    const uint8_t offsetByte = in.byte();
    // Mostly a cut within the site or at either edge, 0 to length; from byte 200 on, one to five
    // bases beyond its end. With length 6, byte 199 gives 3 and byte 200 gives 7.
    enzyme.offset = offsetByte < 200
                        ? static_cast<int32_t>(offsetByte % (length + 1))
                        : static_cast<int32_t>(length) + 1 + offsetByte % 5;
    settings.enzymes.push_back(enzyme);
  }
  settings.threads = 1 + in.byte() % 4;
  const uint8_t batchByte = in.byte();
  // Either a power of two from 8 to 16384 bytes, which splits even a small genome into several
  // batches, or 1 MiB.
  settings.batchBytes =
      batchByte < 200 ? size_t{8} << (batchByte % 12) : size_t{1} << 20;
  // Bit 0 is the plain search, bit 1 the ends, and the upper six bits the block size, from 1 to
  // 4033 in steps of 64. The value 13 means plain search, no ends and blocks of 193 bytes.
  const uint8_t switches = in.byte();
  // The file layer's blocks: small ones hand long lines over piece by piece
  // (and cost the fuzzer little to fill).
  const size_t blockSize = 1 + (switches >> 2) % 64 * 64;
  settings.plainSearch = (switches & 1) != 0;
  // Left off for the table method, because runMainDistribution below is given no such setting to
  // match.
  settings.includeEnds = !table && (switches & 2) != 0;
  settings.counts.bins = true;
  settings.counts.binSize = 1;
  settings.counts.maxFragmentLength = kExactLengths;
  settings.counts.windowMin = 3;
  settings.counts.windowMax = 20;
  // Each enzyme alone (second is -1) and each ordered pair of two different ones, so both orders
  // are compared: 4, 9 or 16 entries for 2, 3 or 4 enzymes.
  for (size_t i = 0; i < count; ++i) {
    settings.pairs.push_back(PairSpec{static_cast<int>(i), -1});
    for (size_t j = 0; j < count; ++j) {
      if (i != j) {
        settings.pairs.push_back(
            PairSpec{static_cast<int>(i), static_cast<int>(j)});
      }
    }
  }
  const std::string genome = genomeOf(in.rest());
  const std::string where = describe(settings.enzymes, settings, blockSize);

  ScopedFakePlatform fake;
  fake.state().files["g.fa"] = genome;
  setReadBlockSize(blockSize);
  // The block size outlives this call unless it is set back, and the function has several returns;
  // the destructor covers them all. It stays in force until then, so runMainDistribution runs
  // under it too.
  struct RestoreBlockSize {
    ~RestoreBlockSize() { setReadBlockSize(kDefaultReadBlockSize); }
  } restore;
  ScreenEngine* engine = createScreenEngine(settings);
  GenomeTotals totals;
  std::string reason;
  const bool whole = screenGenome(*engine, "g.fa", nullptr, totals, reason);
  // Fetched while the engine still exists. It is destroyed before the first return, so no failure
  // path leaks it.
  std::vector<PairCounts> counts;
  for (size_t p = 0; p < settings.pairs.size(); ++p) {
    counts.push_back(pairCounts(*engine, p));
  }
  destroyScreenEngine(engine);
  if (!whole) return "the genome was not read: " + reason + where;

  const std::vector<std::string> records =
      table ? std::vector<std::string>() : modelRecords(genome);
  for (size_t p = 0; p < settings.pairs.size(); ++p) {
    const PairSpec& pairSpec = settings.pairs[p];
    std::vector<ScreenEnzyme> rows{
        settings.enzymes[static_cast<size_t>(pairSpec.first)]};
    if (pairSpec.second >= 0) {
      rows.push_back(settings.enzymes[static_cast<size_t>(pairSpec.second)]);
    }
    // Both sides end up as a LengthDistribution with bins of one base, so a bin number below is a
    // fragment length.
    LengthDistribution screened;
    binPairCounts(counts[p], screened);
    LengthDistribution expected;
    if (table) {
      if (!runMainDistribution("g.fa", rows, 1, kExactLengths, expected)) {
        return "the main engine failed" + where;
      }
    } else {
      std::vector<const ScreenEnzyme*> pair;
      pair.reserve(rows.size());
      for (const ScreenEnzyme& row : rows) pair.push_back(&row);
      binPairCounts(
          modelTube(records, pair, settings.counts, settings.includeEnds),
          expected);
    }
    for (size_t bin = 0; bin < expected.counts.size(); ++bin) {
      // The text shows only the counts; if they are equal there, it was the length sums that
      // differed.
      if (screened.counts[bin] != expected.counts[bin] ||
          screened.lengthSums[bin] != expected.lengthSums[bin]) {
        std::ostringstream text;
        text << "pair " << pairSpec.first << "," << pairSpec.second
             << ": length " << bin << " has " << screened.counts[bin][Same]
             << "/" << screened.counts[bin][Different]
             << " fragments, expected " << expected.counts[bin][Same] << "/"
             << expected.counts[bin][Different] << where;
        return text.str();
      }
    }
  }
  return std::string();
}

// An empty text is refused explicitly, since all_of is true for an empty range.
bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

std::string checkEnzymeFile(const std::string& text) {
  std::vector<ScreenEnzyme> enzymes;
  std::string error;
  const bool taken = parseEnzymeText(text, enzymes, error);
  // One more than the line feeds, so that a last line without one is counted too.
  const size_t lines =
      static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  // Done before looking at taken, so rows left behind by a refused text must obey the limits as
  // well.
  for (const ScreenEnzyme& enzyme : enzymes) {
    if (enzyme.name.empty() || enzyme.name.size() > 64 || enzyme.site.empty() ||
        enzyme.site.size() > kMaxSiteLength || enzyme.offset < 0 ||
        enzyme.offset > kMaxCutOffset ||
        !std::all_of(enzyme.site.begin(), enzyme.site.end(),
                     [](char c) { return c >= 'A' && c <= 'Z'; })) {
      return "a row outside the file's rules was taken: " + enzyme.name;
    }
  }
  if (!taken) {
    // A refusal must read "line number, colon, space, reason". The order of the tests matters:
    // stoul runs only on one to nine digits, so it can neither throw nor overflow. The number must
    // lie between 1 and lines, and some reason must follow.
    const size_t colon = error.find(": ");
    if (colon == std::string::npos || !isDigits(error.substr(0, colon)) ||
        colon > 9 || std::stoul(error.substr(0, colon)) == 0 ||
        std::stoul(error.substr(0, colon)) > lines ||
        error.size() == colon + 2) {
      return "a refusal that names no line: \"" + error + "\"";
    }
    return std::string();
  }
  // Written again, the rows read back the same.
  std::string again = "name site offset\n";
  for (const ScreenEnzyme& enzyme : enzymes) {
    again += enzyme.name + "\t" + enzyme.site + "\t" +
             std::to_string(enzyme.offset) + "\n";
  }
  std::vector<ScreenEnzyme> reread;
  if (!parseEnzymeText(again, reread, error)) {
    return "the rows taken are refused when written again: " + error;
  }
  if (reread.size() != enzymes.size()) return "the rows read back differ";
  for (size_t i = 0; i < enzymes.size(); ++i) {
    if (reread[i].name != enzymes[i].name ||
        reread[i].site != enzymes[i].site ||
        reread[i].offset != enzymes[i].offset) {
      return "row " + std::to_string(i) + " reads back differently";
    }
  }
  return std::string();
}

// An exit code of 0 must come with printed text and 2 with a message; -1 means the options were
// accepted, and only then are their values checked.
std::string checkCommandLine(Input& in) {
  const int processors = 1 + in.byte() % 16;
  const std::string text = in.rest();
  std::vector<std::string> arguments{"torvapex-screen"};
  size_t at = 0;
  // Arguments are separated by zero bytes. Using <= keeps an empty last one: "a" and a zero byte
  // give "a" and "". The program name counts towards the 64, so at most 63 come from the input,
  // and the rest is dropped.
  while (at <= text.size() && arguments.size() < 64) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ScreenOptions options;
  std::string printed, message;
  int code = 0;
  try {
    code = parseScreenOptions(arguments, processors, options, printed, message);
  } catch (const std::exception& error) {
    return std::string("the parser threw: ") + error.what();
  }
  if (code == 0) {
    return printed.empty() ? "exit 0 with nothing printed" : std::string();
  }
  if (code == 2) {
    return message.empty() ? "exit 2 with no message" : std::string();
  }
  if (code != -1) return "exit code " + std::to_string(code);
  const CountSettings& counts = options.counts;
  if (options.genomes.empty()) return "taken without a genome";
  if (counts.windowMin < 0 || counts.windowMax <= counts.windowMin) {
    return "a window that is empty or negative was taken";
  }
  if (options.threads < 1 || options.threads > 1024) {
    return "a thread count out of range was taken";
  }
  if (counts.binSize < 1 || counts.binSize > 32767 ||
      counts.maxFragmentLength < 1 || counts.maxFragmentLength > 32767) {
    return "bins out of range were taken";
  }
  // Written as a negated comparison so that a NaN deviation fails as well.
  if (counts.sizeModel && !(counts.modelDeviation > 0)) {
    return "a size model without a spread was taken";
  }
  if (options.method != "tube" && options.method != "table") {
    return "the method \"" + options.method + "\" was taken";
  }
  if (options.enzymesGiven &&
      std::any_of(options.enzymeNames.begin(), options.enzymeNames.end(),
                  [](const std::string& name) { return name.empty(); })) {
    return "an empty enzyme name was taken";
  }
  return std::string();
}

}  // namespace

// The first byte modulo 4 selects the test, 0 for tube, 1 for table, 2 for the enzyme file and 3
// for the command line, so the engine gets half of the byte values.
std::string checkScreen(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t mode = in.byte();
  switch (mode % 4) {
    case 0:
    case 1:
      return checkEngine(in, mode % 4 == 1);
    case 2:
      return checkEnzymeFile(in.rest());
    default:
      return checkCommandLine(in);
  }
}

}  // namespace torvapex
