// The pieces that the review screen and the editing dialogue write alike: a
// labelled value line, the start of an enzyme's line, and a question with its
// keyboard entry. Program thread only.

#ifndef TORVAPEX_DRIVER_DIALOGUE_LINES_H_
#define TORVAPEX_DRIVER_DIALOGUE_LINES_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "textio/console.h"
#include "textio/failure.h"
#include "textio/number_text.h"

namespace torvapex {

// Writes `label`, then `value`, " ]" and a line end.
void writeTextValue(std::string_view label, std::string_view value);

// Writes `label`, then the text form of `value` (a 16- or 32-bit number), a
// blank, "]" and a line end.
template <typename Number>
void writeNumberValue(std::string_view label, Number value) {
  writeText(label, false);
  writeText(numberText(value), false);
  writeText(" ", false);
  writeText("]", false);
  writeText("", true);
}

// An enzyme's row number (1 to 50) as its lines show it: the text form of the
// number as a single-precision real.
std::string enzymeRowText(int number);

// Writes how every summary line of an enzyme begins: "Enzyme(", `row` (see
// enzymeRowText), " ", ")= ", `name` and " - ".
void writeEnzymeLineStart(std::string_view row, std::string_view name);

// Writes the items of `question` one after another and "? ", ends the step
// `questionStatement`, then reads one entry into `answer` (text, 16-bit number
// or single-precision real) and ends the step `entryStatement`. A pending
// failure is shown at those step ends.
template <typename Answer>
void ask(std::initializer_list<std::string_view> question, Answer& answer,
         int32_t questionStatement, int32_t entryStatement) {
  for (std::string_view item : question) writeText(item, false);
  writeText("? ", false);
  endOfStep(questionStatement);
  readEntry(answer);
  endOfStep(entryStatement);
}

}  // namespace torvapex

#endif  // TORVAPEX_DRIVER_DIALOGUE_LINES_H_
