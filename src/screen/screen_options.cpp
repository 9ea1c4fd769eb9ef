/*
 * Turns the argument list into a filled ScreenOptions, or into an exit code with the text to
 * print. It works in two stages: CLI11 recognises the options and checks the simple ones, then the
 * code after the parse takes apart the values with an inner form, such as 300-400 or
 * normal:350,50. Those values arrive as text and go through splitAt and the two number readers,
 * which accept a text only as a whole. Fields are set as the checks proceed, so after a return
 * other than -1 `options` may be partly filled and should not be used.
 */
#include "screen/screen_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace torvapex {
namespace {

constexpr const char* kDescription =
    "torvapex-screen: digests a genome with every pair of a list of enzymes in "
    "one pass and ranks the pairs by the different-end fragments in a size "
    "window.";

// A raw string, printed with its line breaks as they stand here. It repeats rules kept by code
// elsewhere, such as the half-open window and exit code 2, so a change there needs one here.
constexpr const char* kFooter = R"(Methods:
  tube   (default) every site of both enzymes cuts, on both strands; the result
         does not depend on line width, line ends, case or the pair's order.
  table  exactly the main program's result for the two-row table FIRST, SECOND:
         it DEPENDS ON THE PAIR'S ORDER AND ON THE GENOME FILE'S LINE WIDTH;
         --reports then equal the main program's reports byte for byte.

The window holds the lengths MIN <= L < MAX. Without --enzymes the twenty
benchmark enzymes are screened (or every enzyme of --enzyme-file).
Exit codes: 0 done, 1 a failure while working (a file that cannot be read or
written, damaged compressed data), 2 a wrong command line.)";

// from_chars stops at the first character that does not belong to the number, so the pointer test
// is what refuses "300bp". A leading space or '+' is refused as well, and a number too large for
// int64_t fails through result.ec. "-5" is accepted, so callers check the range themselves.
bool wholeNumber(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The classic locale fixes '.' as the decimal point whatever locale the process uses. Reading
// "1.5" runs into the end of the text and sets eof; "1.5x" stops at the x, so eof stays unset and
// the text is refused.
bool realNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  stream >> value;
  return !stream.fail() && stream.eof() && std::isfinite(value);
}

// Empty parts are kept, so callers can detect them: "A,,B" gives "A", "" and "B", and an empty
// text gives one empty part. The result thus has at least one element, and one more for each
// separator found.
std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(separator, at);
    parts.push_back(text.substr(
        at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return parts;
    at = next + 1;
  }
}

}  // namespace

int parseScreenOptions(const std::vector<std::string>& arguments,
                       int processors, ScreenOptions& options,
                       std::string& printed, std::string& message) {
  CLI::App app(kDescription, "torvapex-screen");
  app.footer(kFooter);
  app.set_version_flag("--version", kScreenVersion);
  // Options are --name and -n on every system: CLI11 would otherwise take a
  // Windows name that begins with '/' (the current drive's root) for an
  // option "/name".
  app.allow_windows_style_options(false);
  // The defaults are texts too, and pass through the same splitting and checks below as typed
  // values.
  std::string enzymes, window = "300-400", model, bins = "5/1000";
  std::string readPairs, samples, target;
  // 0 stands for no limit. The range check on --top applies to a value that is given, so this
  // default stays although the range begins at 1.
  int64_t top = 0;
  int threads = processors;
  app.add_option("GENOME", options.genomes,
                 "genome files (FASTA, plain or gzip; - for standard input)")
      ->required();
  app.add_option("--enzymes", enzymes, "the candidates, NAME,NAME,...");
  app.add_option("--enzyme-file", options.enzymeFile,
                 "rows 'name site offset' of your own enzymes");
  app.add_option("--method", options.method, "tube (default) or table")
      ->check(CLI::IsMember({"tube", "table"}));
  app.add_option("--window", window, "size window MIN-MAX (default 300-400)");
  app.add_option("--size-model", model, "weights normal:MEAN,SD");
  app.add_option("--read-pairs", readPairs,
                 "read pairs of the run (depth column)");
  app.add_option("--samples", samples, "samples sharing the run (default 1)")
      ->needs("--read-pairs");
  app.add_option("--target-loci", target, "rank by the distance to N loci");
  app.add_option("--top", top, "keep the best K rows of each genome")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
  app.add_flag("--both-orders", options.bothOrders, "each pair in both orders");
  app.add_flag("--singles", options.singles, "each enzyme alone as well");
  app.add_flag("--include-ends", options.includeEnds,
               "tube: count the pieces at a record's ends as Same");
  app.add_option("--bins", bins, "report bins SIZE/MAX (default 5/1000)");
  app.add_option("--reports", options.reportsDirectory,
                 "write each row's seven-line report into DIR");
  app.add_option("-j,--threads", threads,
                 "threads (default: the processors; with every processor, "
                 "one of them reads the genome)");
  app.add_option("-o,--output", options.output,
                 "the table (default: standard output)");
  app.add_option("--json", options.json, "the rows as JSON");
  app.add_flag("-q,--quiet", options.quiet, "no progress line");

  // CLI11's parse of a vector takes the arguments from the back, so they must be handed over in
  // reverse. The program's name, first in `arguments`, is then last and is popped: {prog, a.fa,
  // --singles} becomes {--singles, a.fa}. The test for empty is needed because pop_back on an
  // empty vector is undefined.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  if (!reversed.empty()) reversed.pop_back();
  std::ostringstream out;
  std::ostringstream err;
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // --help and --version also arrive here as exceptions, with code 0 and their text in `out`.
    // CLI11 has a different code for each kind of error; they all become 2, as the footer
    // promises.
    const int code = app.exit(error, out, err);
    printed = out.str();
    message = err.str();
    return code == 0 ? 0 : 2;
  }
  // Sets the message and yields the exit code together, so that a failed check can leave with one
  // return statement.
  const auto refuse = [&](const std::string& text) {
    message = "torvapex-screen: " + text + "\n";
    return 2;
  };
  // count tells an option that was given from one left out, which the text alone cannot do when
  // the given value is empty.
  options.enzymesGiven = app.count("--enzymes") > 0;
  if (options.enzymesGiven) {
    options.enzymeNames = splitAt(enzymes, ',');
    for (const std::string& name : options.enzymeNames) {
      if (name.empty())
        return refuse("--enzymes: an empty name in \"" + enzymes + "\"");
    }
  }
  const std::vector<std::string> edges = splitAt(window, '-');
  int64_t low = 0, high = 0;
  // The number of parts is tested first because the later conditions index edges[0] and edges[1].
  // A minus sign is itself a separator, so "-5-10" makes three parts and is refused. MAX must
  // exceed MIN because the window is half open: 300-300 would hold no length.
  if (edges.size() != 2 || !wholeNumber(edges[0], low) ||
      !wholeNumber(edges[1], high) || low < 0 || high <= low ||
      high > (int64_t{1} << 40)) {
    return refuse("--window \"" + window +
                  "\": give MIN-MAX, whole numbers with 0 <= MIN < MAX");
  }
  options.counts.windowMin = low;
  options.counts.windowMax = high;
  if (app.count("--size-model") > 0) {
    const std::vector<std::string> kind = splitAt(model, ':');
    std::vector<std::string> values;
    // `values` stays empty for any other form, so the one size test below refuses a wrong kind and
    // a wrong count alike. "normal:350,50" splits at ':' and then at ',' into mean 350 and
    // deviation 50.
    if (kind.size() == 2 && kind[0] == "normal") values = splitAt(kind[1], ',');
    double mean = 0, deviation = 0;
    if (values.size() != 2 || !realNumber(values[0], mean) ||
        !realNumber(values[1], deviation) || mean < 0 || deviation <= 0) {
      return refuse("--size-model \"" + model +
                    "\": give normal:MEAN,SD with MEAN >= 0 and SD > 0");
    }
    options.counts.sizeModel = true;
    options.counts.modelMean = mean;
    options.counts.modelDeviation = deviation;
  }
  if (app.count("--read-pairs") > 0) {
    if (!realNumber(readPairs, options.readPairs) || options.readPairs <= 0) {
      return refuse("--read-pairs \"" + readPairs +
                    "\": give a number above 0");
    }
    options.readPairsGiven = true;
  }
  // The depth column divides by this number, hence the refusal of 0. When the option is absent,
  // options.samples keeps the value it had before the call.
  if (app.count("--samples") > 0 &&
      (!realNumber(samples, options.samples) || options.samples <= 0)) {
    return refuse("--samples \"" + samples + "\": give a number above 0");
  }
  // 0 is allowed here, unlike for the read pairs: it ranks the rows with the fewest loci first.
  if (app.count("--target-loci") > 0) {
    if (!realNumber(target, options.targetLoci) || options.targetLoci < 0) {
      return refuse("--target-loci \"" + target +
                    "\": give a number of 0 or more");
    }
    options.targetGiven = true;
  }
  options.top = static_cast<size_t>(top);
  const std::vector<std::string> binParts = splitAt(bins, '/');
  int64_t size = 0, most = 0;
  // Both values are read as int64_t and limited before the casts below, so narrowing them to
  // int32_t loses nothing.
  if (binParts.size() != 2 || !wholeNumber(binParts[0], size) ||
      !wholeNumber(binParts[1], most) || size < 1 || size > 32767 || most < 1 ||
      most > 32767) {
    return refuse("--bins \"" + bins +
                  "\": give SIZE/MAX, each a whole number from 1 to 32767");
  }
  options.counts.binSize = static_cast<int32_t>(size);
  options.counts.maxFragmentLength = static_cast<int32_t>(most);
  // Bins are counted just when reports are asked for. The check that follows therefore refuses a
  // --bins that would have no effect, while the unused default passes.
  options.counts.bins = !options.reportsDirectory.empty();
  if (app.count("--bins") > 0 && options.reportsDirectory.empty()) {
    return refuse("--bins needs --reports DIR");
  }
  // The default taken from `processors` goes through this check too, so a caller must pass 1 to
  // 1024 for a command line without -j to be accepted.
  if (threads < 1 || threads > 1024) {
    return refuse("-j " + std::to_string(threads) + ": give 1 to 1024 threads");
  }
  options.threads = threads;
  if (options.includeEnds && options.method == "table") {
    return refuse(
        "--include-ends is for --method tube (the table method counts "
        "as the main program does)");
  }
  // Standard input can be read through once, so a second "-" would find nothing left.
  size_t fromStandardInput = 0;
  for (const std::string& genome : options.genomes) {
    if (genome == "-") ++fromStandardInput;
  }
  if (fromStandardInput > 1) return refuse("standard input (-) is named twice");
  // Both outputs would be put under one name and the later would replace the earlier. Two empty
  // names are no conflict: they mean standard output and no JSON.
  if (!options.output.empty() && options.output == options.json) {
    return refuse("-o and --json name the same file");
  }
  return -1;
}

int workerThreads(int requested, int processors) {
  // With 8 processors, a request for 8 or 12 gives 7 and a request for 4 stays 4. On a single
  // processor nothing can be set aside, so the request itself is used, raised to 1 if it is lower.
  if (requested >= processors && processors > 1) return processors - 1;
  return std::max(requested, 1);
}

}  // namespace torvapex
