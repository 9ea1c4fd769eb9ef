/*
 * Builds console lines from partial writes: calls with false leave the line open, so the caller
 * can continue an enzyme's line, and an empty write with true ends it.
 */
#include "driver/dialogue_lines.h"

namespace torvapex {

void writeTextValue(std::string_view label, std::string_view value) {
  writeText(label, false);
  writeText(value, false);
  writeText(" ]", false);
  writeText("", true);
}

std::string enzymeRowText(int number) {
  return numberText(static_cast<float>(number));
}

void writeEnzymeLineStart(std::string_view row, std::string_view name) {
  writeText("Enzyme(", false);
  writeText(row, false);
  writeText(" ", false);
  writeText(")= ", false);
  writeText(name, false);
  writeText(" - ", false);
}

}  // namespace torvapex
