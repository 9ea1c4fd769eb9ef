// torvapex-screen: digests genomes with every pair of a list of enzymes in one
// pass each and ranks the pairs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "screen/enzyme_list.h"
#include "screen/screen_engine.h"
#include "screen/screen_options.h"
#include "screen/screen_output.h"
#include "screen/screen_system.h"
#include "screen/screen_table.h"
#include "textio/platform.h"

namespace torvapex {
namespace {

// One message on standard error: the program's name, then `parts`.
template <typename... Parts>
void say(const Parts&... parts) {
  // The line is built whole and written with one fwrite, rather than one call per part. Each part
  // must be something std::string can append, so a number has to be turned into text first.
  std::string line = "torvapex-screen: ";
  (line.append(parts), ...);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Installed by main as the new handler, so it runs when operator new finds no memory. It must not
// allocate, hence the fixed text instead of say(). It must not return either, since operator new
// would then try the same allocation again; _Exit ends the process without running destructors or
// exit handlers.
[[noreturn]] void outOfMemory() {
  static const char kText[] = "torvapex-screen: out of memory\n";
  std::fwrite(kText, 1, sizeof kText - 1, stderr);
  std::_Exit(1);
}

// The progress line on a terminal: bytes of the file read, rate, time left.
struct Progress {
  // True while a progress line stands on the terminal, which tells endProgress whether there is
  // anything to erase.
  bool shown = false;
  std::string name;
  uint64_t size = 0;  // of the file, 0 when unknown
  std::chrono::steady_clock::time_point start;
  // When the line was last drawn; showProgress measures its 250 ms pause from here.
  std::chrono::steady_clock::time_point last;
};

// The callback handed over in ReadProgress. `context` must be the Progress that run() paired with
// it, since the cast is unchecked.
void showProgress(void* context, uint64_t bytes) {
  Progress& progress = *static_cast<Progress*>(context);
  const auto now = std::chrono::steady_clock::now();
  // Redraws at most four times a second, however often the reader calls.
  if (now - progress.last < std::chrono::milliseconds(250)) return;
  progress.last = now;
  const double seconds =
      std::chrono::duration<double>(now - progress.start).count();
  // The rate is the mean since the start, not the momentary speed. With 600 MB of 3000 MB read
  // after 6 s it is 100 MB/s, and the 2400 MB left give 24 s.
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  char line[512];
  if (progress.size > 0 && rate > 0) {
    // The sizes are unsigned: if more bytes were read than the size noted at the start, a plain
    // subtraction would wrap to a huge number, so the rest counts as 0.
    const double left =
        static_cast<double>(progress.size > bytes ? progress.size - bytes : 0) /
        rate;
    // The carriage return draws over the previous line, and the escape sequence at the end clears
    // what a longer previous line left behind. snprintf cuts a very long name to fit the buffer.
    std::snprintf(line, sizeof line,
                  "\r%s: %.1f of %.1f MB read, %.1f MB/s, %.0f s left\x1b[K",
                  progress.name.c_str(), static_cast<double>(bytes) / 1e6,
                  static_cast<double>(progress.size) / 1e6, rate / 1e6, left);
  } else {
    std::snprintf(line, sizeof line, "\r%s: %.1f MB read, %.1f MB/s\x1b[K",
                  progress.name.c_str(), static_cast<double>(bytes) / 1e6,
                  rate / 1e6);
  }
  std::fputs(line, stderr);
  std::fflush(stderr);
  progress.shown = true;
}

// Erases the progress line so that the next message starts on an empty one. Does nothing when no
// line was drawn, so no escape codes reach a redirected standard error.
void endProgress(Progress& progress) {
  if (progress.shown) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  progress.shown = false;
}

// Fills `text` with the file's bytes, unchanged because of the binary mode. On false, `reason`
// holds a phrase for the caller to print after the file's name.
bool readWholeFile(const std::string& name, std::string& text,
                   std::string& reason) {
  std::error_code error;
  // Tested before opening, because on some systems a folder opens like a file and fails only on
  // reading. The error_code overload keeps a missing path from throwing here; it falls through to
  // the open below.
  if (std::filesystem::is_directory(systemPath(name), error)) {
    reason = "is a folder";
    return false;
  }
  std::ifstream file(systemPath(name), std::ios::binary);
  if (!file) {
    reason = std::filesystem::exists(systemPath(name), error) ? "cannot be read"
                                                              : "no such file";
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(file),
              std::istreambuf_iterator<char>());
  if (file.bad()) {
    reason = "read error";
    return false;
  }
  return true;
}

// The file name of a row's report.
std::string reportName(const ScreenRow& row) {
  return row.second.empty() ? row.first + ".csv"
                            : row.first + "+" + row.second + ".csv";
}

// The last part of the genome's path, so a/x.fa and b/x.fa both give x.fa; run() refuses such a
// couple when reports are asked for.
std::string genomeFolderName(const std::string& genome) {
  if (genome == "-") return "stdin";
  return utf8Name(systemPath(genome).filename());
}

// Does the whole job and returns the exit status: 0 for success, 1 when a file or the work failed,
// 2 when the request itself cannot be met. Everything that gives 2 here is settled before the
// engine starts.
int run(const std::vector<std::string>& arguments) {
  ScreenOptions options;
  std::string printed, message;
  const int code = parseScreenOptions(arguments, usableProcessors(), options,
                                      printed, message);
  if (!printed.empty()) std::fwrite(printed.data(), 1, printed.size(), stdout);
  if (!message.empty()) std::fwrite(message.data(), 1, message.size(), stderr);
  // A code of zero or more ends the program here with that status; a negative one means the
  // options are good and work goes on.
  if (code >= 0) return code;

  // The enzymes: the shipped list, the user's rows over it.
  std::vector<ScreenEnzyme> catalogue = shippedEnzymes();
  std::vector<ScreenEnzyme> fileEnzymes;
  if (!options.enzymeFile.empty()) {
    std::string text, reason;
    if (!readWholeFile(options.enzymeFile, text, reason)) {
      say(options.enzymeFile, ": ", reason);
      return 1;
    }
    std::string error;
    if (!parseEnzymeText(text, fileEnzymes, error)) {
      say(options.enzymeFile, ":", error);
      return 1;
    }
    // A row with exactly the name of a known enzyme replaces it in place, keeping its position in
    // the list; any other row is appended. The name is compared again after findEnzyme, so a hit
    // under a different spelling does not overwrite the entry.
    for (const ScreenEnzyme& enzyme : fileEnzymes) {
      const int known = findEnzyme(catalogue, enzyme.name);
      if (known >= 0 &&
          catalogue[static_cast<size_t>(known)].name == enzyme.name) {
        catalogue[static_cast<size_t>(known)] = enzyme;
      } else {
        catalogue.push_back(enzyme);
      }
    }
  }
  std::vector<ScreenEnzyme> candidates;
  // Names given in the options win; without them the enzymes of the user's file are screened
  // alone, and without those the first kDefaultEnzymeCount of the catalogue.
  if (options.enzymesGiven) {
    for (const std::string& name : options.enzymeNames) {
      const int index = findEnzyme(catalogue, name);
      if (index < 0) {
        std::string closest;
        for (const std::string& near : closestNames(catalogue, name)) {
          closest += (closest.empty() ? "" : ", ") + near;
        }
        say("unknown enzyme ", name, " (the closest known: ", closest, ")");
        return 2;
      }
      // Compares the catalogue's names, not the typed ones, so two spellings that lead to the same
      // entry are also caught.
      for (const ScreenEnzyme& earlier : candidates) {
        if (earlier.name == catalogue[static_cast<size_t>(index)].name) {
          say("the enzyme ", earlier.name, " is named twice");
          return 2;
        }
      }
      candidates.push_back(catalogue[static_cast<size_t>(index)]);
    }
  } else if (!fileEnzymes.empty()) {
    candidates = fileEnzymes;
  } else {
    candidates.assign(
        catalogue.begin(),
        catalogue.begin() + static_cast<std::ptrdiff_t>(std::min(
                                kDefaultEnzymeCount, catalogue.size())));
  }

  // The rows: each enzyme alone (--singles), then the pairs in list order.
  ScreenSettings settings;
  settings.method =
      options.method == "table" ? ScreenMethod::kTable : ScreenMethod::kTube;
  settings.enzymes = candidates;
  settings.includeEnds = options.includeEnds;
  settings.counts = options.counts;
  settings.threads = workerThreads(options.threads, usableProcessors());
  // A second index of -1 marks a row of one enzyme.
  if (options.singles) {
    for (size_t i = 0; i < candidates.size(); ++i) {
      settings.pairs.push_back(PairSpec{static_cast<int>(i), -1});
    }
  }
  // Starting j after i takes each couple once: three enzymes give (0,1), (0,2) and (1,2). With
  // both orders that makes six rows, and with singles three more stand in front.
  for (size_t i = 0; i < candidates.size(); ++i) {
    for (size_t j = i + 1; j < candidates.size(); ++j) {
      // Equal site and equal offset mean equal cuts, so the pair would tell no more than one
      // enzyme alone. Only the pair is left out; the single rows of both stay.
      if (candidates[i].site == candidates[j].site &&
          candidates[i].offset == candidates[j].offset) {
        say(candidates[i].name, " and ", candidates[j].name,
            " cut the same site at the same place (isoschizomers): no pair of "
            "them");
        continue;
      }
      settings.pairs.push_back(
          PairSpec{static_cast<int>(i), static_cast<int>(j)});
      if (options.bothOrders) {
        settings.pairs.push_back(
            PairSpec{static_cast<int>(j), static_cast<int>(i)});
      }
    }
  }
  // Reached with a single enzyme and no singles, or when every couple was left out above.
  if (settings.pairs.empty()) {
    say("nothing to screen: give two enzymes or more, or --singles");
    return 2;
  }

  // Outputs that would reach a genome are refused before anything is read.
  std::vector<std::string> outputs;
  if (!options.output.empty() && options.output != "-")
    outputs.push_back(options.output);
  if (!options.json.empty()) outputs.push_back(options.json);
  for (const std::string& output : outputs) {
    for (const std::string& genome : options.genomes) {
      if (genome != "-" && sameFile(output, genome)) {
        say(output, ": is the genome ", genome, "; refused, nothing written");
        return 2;
      }
    }
  }
  const bool severalGenomes = options.genomes.size() > 1;
  // With several genomes each gets a report folder named after its file, so two equal names would
  // write into the same folder.
  if (!options.reportsDirectory.empty() && severalGenomes) {
    for (size_t a = 0; a < options.genomes.size(); ++a) {
      for (size_t b = a + 1; b < options.genomes.size(); ++b) {
        if (genomeFolderName(options.genomes[a]) ==
            genomeFolderName(options.genomes[b])) {
          say("--reports: the genomes ", options.genomes[a], " and ",
              options.genomes[b], " have the same file name");
          return 2;
        }
      }
    }
  }

  TableSettings table;
  table.method = options.method;
  table.sizeModel = options.counts.sizeModel;
  table.depth = options.readPairsGiven;
  table.readPairs = options.readPairs;
  table.samples = options.samples;
  table.target = options.targetGiven;
  table.targetLoci = options.targetLoci;
  table.top = options.top;

  // From here until the engine is destroyed after the loop, every early return has to destroy it
  // and discard the pending outputs.
  ScreenEngine* engine = createScreenEngine(settings);
  std::vector<GenomeResult> results;
  // Collects the outputs of all genomes until commitOutputs near the end; a failure before that
  // passes the list to discardOutputs.
  std::vector<PendingOutput> pending;
  const bool showing = !options.quiet && standardErrorIsTerminal();
  for (const std::string& genome : options.genomes) {
    Progress progress;
    progress.name = genome;
    std::error_code error;
    if (genome != "-") {
      const auto size = std::filesystem::file_size(systemPath(genome), error);
      // On failure, as for standard input, the size stays 0 and showProgress leaves out the total
      // and the time left.
      if (!error) progress.size = size;
    }
    progress.start = progress.last = std::chrono::steady_clock::now();
    // Holds a pointer to the local `progress`, which therefore has to outlive the screenGenome
    // call.
    ReadProgress reading{showProgress, &progress};
    GenomeTotals totals;
    std::string reason;
    const bool whole = screenGenome(
        *engine, genome, showing ? &reading : nullptr, totals, reason);
    endProgress(progress);
    // One genome that cannot be read ends the run, without a table for those already screened.
    if (!whole) {
      say(genome, ": ", reason);
      destroyScreenEngine(engine);
      discardOutputs(pending);
      return 1;
    }
    // Only the variable's presence counts; even an empty value turns the times on.
    if (std::getenv("TORVAPEX_SCREEN_TIMES") != nullptr) {
      const ScreenTimes times = screenTimes(*engine);
      std::fprintf(
          stderr,
          "thread seconds: search %.3f, sites %.3f, pairs %.3f, decoding "
          "%.3f, idle %.3f; the reader waited %.3f s\n",
          times.search, times.sites, times.pairs, times.decoding, times.idle,
          times.reader);
    }
    GenomeResult result;
    result.name = genome;
    result.characters = totals.characters;
    result.records = totals.records;
    for (size_t i = 0; i < settings.pairs.size(); ++i) {
      ScreenRow row;
      row.first = candidates[static_cast<size_t>(settings.pairs[i].first)].name;
      if (settings.pairs[i].second >= 0) {
        row.second =
            candidates[static_cast<size_t>(settings.pairs[i].second)].name;
      }
      // The engine's counts start from zero with the next genome, so the summary and the reports
      // must be made within this turn of the loop.
      row.summary = summarisePair(pairCounts(*engine, i));
      // Ties the row to settings.pairs[i] whatever its place after ranking; the report loop
      // fetches the counts through it.
      row.listIndex = i;
      result.rows.push_back(row);
    }
    rankRows(result.rows, table);
    if (!options.reportsDirectory.empty()) {
      std::filesystem::path folder = systemPath(options.reportsDirectory);
      if (severalGenomes) folder /= systemPath(genomeFolderName(genome));
      std::filesystem::create_directories(folder, error);
      if (error) {
        say(utf8Name(folder), ": ", error.message());
        destroyScreenEngine(engine);
        discardOutputs(pending);
        return 1;
      }
      for (const ScreenRow& row : result.rows) {
        const std::string name = utf8Name(folder / systemPath(reportName(row)));
        // Report names are known only now, so they are checked here, against all genomes,
        // including those still to be read.
        for (const std::string& other : options.genomes) {
          if (other != "-" && sameFile(name, other)) {
            say(name, ": is the genome ", other, "; refused");
            destroyScreenEngine(engine);
            discardOutputs(pending);
            return 1;
          }
        }
        std::vector<std::string> names{row.first};
        if (!row.second.empty()) names.push_back(row.second);
        const PairCounts& counts = pairCounts(*engine, row.listIndex);
        if (!writePendingReport(name, counts, names, pending, reason)) {
          say(name, ": ", reason);
          destroyScreenEngine(engine);
          discardOutputs(pending);
          return 1;
        }
      }
    }
    results.push_back(std::move(result));
  }
  // The results hold what the table and the JSON need, so later failures have only the pending
  // outputs to discard.
  destroyScreenEngine(engine);

  const std::string text = tableText(results, table);
  std::string reason;
  if (!options.json.empty()) {
    // The ordered type keeps the keys in the order they are set. Settings that were not given,
    // such as read pairs or a target, leave their keys out.
    nlohmann::ordered_json given;
    given["genomes"] = options.genomes;
    std::vector<std::string> names;
    names.reserve(candidates.size());
    for (const ScreenEnzyme& enzyme : candidates) names.push_back(enzyme.name);
    given["enzymes"] = names;
    given["method"] = options.method;
    // Two numbers in braces become an array; the name and value couples of the size model below
    // become an object.
    given["window"] = {options.counts.windowMin, options.counts.windowMax};
    if (options.counts.sizeModel) {
      given["size_model"] = {{"mean", options.counts.modelMean},
                             {"sd", options.counts.modelDeviation}};
    }
    if (options.readPairsGiven) {
      given["read_pairs"] = options.readPairs;
      given["samples"] = options.samples;
    }
    if (options.targetGiven) given["target_loci"] = options.targetLoci;
    if (options.top > 0) given["top"] = options.top;
    given["both_orders"] = options.bothOrders;
    given["singles"] = options.singles;
    given["include_ends"] = options.includeEnds;
    if (!options.reportsDirectory.empty()) {
      given["bins"] = {options.counts.binSize,
                       options.counts.maxFragmentLength};
      given["reports"] = options.reportsDirectory;
    }
    if (!writePending(options.json, jsonText(results, table, given.dump()),
                      pending, reason)) {
      say(options.json, ": ", reason);
      discardOutputs(pending);
      return 1;
    }
  }
  const bool toFile = !options.output.empty() && options.output != "-";
  if (toFile && !writePending(options.output, text, pending, reason)) {
    say(options.output, ": ", reason);
    discardOutputs(pending);
    return 1;
  }
  std::string failedName;
  // Runs once every file output has been prepared, so a failure in any genome or in the JSON comes
  // before this step.
  if (!commitOutputs(pending, failedName, reason)) {
    say(failedName, ": ", reason);
    discardOutputs(pending);
    return 1;
  }
  // The table is printed last, so a failed commit prints none. A failure here still gives status
  // 1, though the files are already committed.
  if (!toFile && !writeStandardOutput(text, reason)) {
    say("standard output: ", reason);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace torvapex

int main(int argc, char** argv) {
  // Set before anything else, so that allocations during the start-up calls below are covered too.
  std::set_new_handler(torvapex::outOfMemory);
  torvapex::prepareStandardStreams();
  torvapex::installScreenPlatform();
  try {
    return torvapex::run(torvapex::commandLineArguments(argc, argv));
  } catch (const std::exception& error) {
    // No library call of the screen is meant to throw; should one, the
    // screen ends as after any other failure while working.
    torvapex::say("internal error: ", error.what());
    return 1;
  }
}
