/*
 * Cuts texts by character count and changes letter case by plain byte ranges, so the result
 * doesn't depend on the locale.
 */
#include "textio/text_pieces.h"

#include <string>

namespace torvapex {

std::string firstCharacters(const std::string& text, int64_t count) {
  if (count <= 0) return std::string();
  return text.substr(0, static_cast<size_t>(count));
}

std::string lastCharacters(const std::string& text, int64_t count) {
  if (count <= 0) return std::string();
  // Must come before the subtraction, which is unsigned: 3 characters less a count of 5 would wrap
  // to a huge offset.
  if (static_cast<uint64_t>(count) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(count));
}

std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace torvapex
