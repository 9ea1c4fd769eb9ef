/*
 * Works out by brute force what the screen's engine should count. modelRecords turns the text of a
 * genome into one string of capitals per record, and modelTube searches each of these strings for
 * the sites of one or two enzymes. The cuts go into a map ordered by place, and each step from one
 * cut to the next is counted as a fragment. Nothing is carried from one record to the next, so no
 * fragment spans two records.
 */
#include "screen/screen_models.h"

#include <cstdint>
#include <map>

namespace torvapex {

std::vector<std::string> modelRecords(const std::string& file) {
  std::vector<std::string> records;
  bool open = false;
  size_t at = 0;
  while (at < file.size() && file[at] != 26) {
    size_t end = at;
    while (end < file.size() && file[end] != '\r' && file[end] != '\n' &&
           file[end] != 26)
      ++end;
    const std::string line = file.substr(at, end - at);
    if (!line.empty() && line[0] == '>') {
      records.emplace_back();
      open = true;
    } else {
      // Sequence before any header opens a record of its own, and so does an empty first line.
      if (!open) {
        records.emplace_back();
        open = true;
      }
      for (char c : line)
        records.back() +=
            (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    if (end < file.size() && file[end] != 26) {
      // CR pairs with LF and LF with CR, so LF CR is one line end while LF LF is two.
      const char partner = file[end] == '\r' ? '\n' : '\r';
      ++end;
      if (end < file.size() && file[end] == partner) ++end;
    }
    at = end;
  }
  return records;
}

PairCounts modelTube(const std::vector<std::string>& records,
                     const std::vector<const ScreenEnzyme*>& pair,
                     const CountSettings& settings, bool includeEnds) {
  PairCounts counts;
  resetPairCounts(counts, settings, nullptr);
  for (const std::string& record : records) {
    std::map<int64_t, int> cuts;  // place, enzyme
    for (size_t e = 0; e < pair.size(); ++e) {
      const ScreenEnzyme& enzyme = *pair[e];
      const std::string reverse = reverseComplement(enzyme.site);
      for (int strand = 0; strand < 2; ++strand) {
        // A site equal to its reverse complement would be found again at the same places, so it is
        // searched once, with its own offset.
        if (strand == 1 && reverse == enzyme.site) break;
        const std::string& site = strand == 0 ? enzyme.site : reverse;
        const int64_t cut =
            strand == 0 ? enzyme.offset : mirroredOffset(enzyme);
        // Going on from s + 1 finds overlapping sites: AA in AAAA matches at 0, 1 and 2.
        for (size_t s = record.find(site); s != std::string::npos;
             s = record.find(site, s + 1)) {
          // An offset past the site can put the cut outside the record: offset 6 at place 0 of a
          // record of 5 bases gives 6, which is dropped.
          const int64_t place = static_cast<int64_t>(s) + cut;
          if (place < 0 || place > static_cast<int64_t>(record.size()))
            continue;
          cuts.emplace(place, static_cast<int>(e));  // the first enzyme's kept
        }
      }
    }
    // Places are never negative, so -1 can mean that no cut has been seen yet.
    int64_t last = -1;
    int lastEnzyme = -1;
    for (const auto& [place, enzyme] : cuts) {
      if (last < 0) {
        if (includeEnds && place > 0)
          countFragment(counts, place, kSameFragment);
      } else {
        countFragment(
            counts, place - last,
            enzyme != lastEnzyme ? kDifferentFragment : kSameFragment);
      }
      last = place;
      lastEnzyme = enzyme;
    }
    // A record of 10 bases cut at 3 by the first enzyme and at 7 by the second gives 3 same, 4
    // different and 3 same. Without includeEnds only the 4 is counted, and a record without cuts
    // counts nothing either way.
    if (includeEnds && last >= 0 &&
        static_cast<int64_t>(record.size()) > last) {
      countFragment(counts, static_cast<int64_t>(record.size()) - last,
                    kSameFragment);
    }
  }
  return counts;
}

}  // namespace torvapex
