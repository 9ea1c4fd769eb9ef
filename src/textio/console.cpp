#include "textio/console.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio/failure.h"
#include "textio/platform.h"

namespace torvapex {
namespace {

// Console output waits here until a line end, a keyboard entry, a clearing or a
// dialog; a long item without a line end is passed on once this much is held.
constexpr size_t kOutputFlushSize = 64 * 1024;
// An entry text never holds more characters than this.
constexpr size_t kMaxEntryLength = 255;
constexpr int kPageColumns = 80;
constexpr int kPageRows = 25;
constexpr int kGrownPageRows = 50;
// Milliseconds an entry waits before reading a terminal again after its end
// (Ctrl-D).
constexpr int kEndOfInputPollMilliseconds = 10;

std::string gOutput;

// The shared standard-input buffer: bytes [gInputStart, gInputEnd) are unread.
std::array<char, 4096> gInput;
size_t gInputStart = 0;
size_t gInputEnd = 0;
// The last line read (by an entry or the dialog) ended at a carriage return: a
// line feed that comes next belongs to the same line end and is dropped.
bool gDropLineFeed = false;

// The internal text page: it validates cursor positions and shows nothing.
struct TextPage {
  int rows = kPageRows;
  bool grown = false;
  int32_t cursorRow = 1;
  int32_t cursorColumn = 1;
};
TextPage gPage;

void writeOutputNow(std::string_view bytes) {
  if (!bytes.empty())
    platform().writeStandardOutput(bytes.data(), bytes.size());
}

// The next byte of standard input without the carriage-return rule, or -1 at
// the end of the data.
int rawInputByte() {
  if (gInputStart == gInputEnd) {
    const size_t got =
        platform().readStandardInput(gInput.data(), gInput.size());
    if (got == 0) return -1;
    gInputStart = 0;
    gInputEnd = got;
  }
  return static_cast<unsigned char>(gInput[gInputStart++]);
}

enum class EntryKind { kText, kInteger16, kSingle };

// Whether `entry` is an acceptable entry text for a text variable; if so, its
// value is stored in `value`.
bool acceptTextEntry(std::string_view entry, std::string& value) {
  if (!entry.empty() && entry[0] == '"') {
    const size_t close = entry.find('"', 1);
    if (close == std::string_view::npos) {
      value.assign(entry.substr(1));
      return true;
    }
    // Nothing may follow the closing quote.
    if (close != entry.size() - 1) return false;
    value.assign(entry.substr(1, close - 1));
    return true;
  }
  if (entry.find(',') != std::string_view::npos) return false;
  value.assign(entry);
  return true;
}

int digitValue(char c, int base) {
  int digit;
  if (c >= '0' && c <= '9') {
    digit = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    digit = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'f') {
    digit = c - 'a' + 10;
  } else {
    return -1;
  }
  return digit < base ? digit : -1;
}

// Whether `entry` is an acceptable entry text for a 16-bit integer variable; if
// so, its value is stored in `value`.
bool acceptInteger16Entry(std::string_view entry, int16_t& value) {
  value = 0;
  if (entry.empty()) return true;
  if (entry[0] == '&') {
    if (entry.size() == 1) return true;
    int base;
    size_t maxDigits;
    if (entry[1] == 'H' || entry[1] == 'h') {
      base = 16;
      maxDigits = 4;
    } else if (entry[1] == 'O' || entry[1] == 'o') {
      base = 8;
      maxDigits = 6;
    } else {
      return false;
    }
    const std::string_view digits = entry.substr(2);
    if (digits.size() > maxDigits) return false;
    uint32_t magnitude = 0;
    for (char c : digits) {
      const int digit = digitValue(c, base);
      if (digit < 0) return false;
      magnitude = magnitude * static_cast<uint32_t>(base) +
                  static_cast<uint32_t>(digit);
    }
    if (magnitude > 65535) return false;
    value = static_cast<int16_t>(static_cast<uint16_t>(magnitude));
    return true;
  }
  const bool negative = entry[0] == '-';
  const std::string_view digits = entry.substr(negative ? 1 : 0);
  if (digits.empty()) return true;  // "-" alone
  if (digits == "0") return true;
  if (digits[0] == '0' || digits.size() > 5) return false;
  int32_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
  }
  if (magnitude > (negative ? 32768 : 32767)) return false;
  value = static_cast<int16_t>(negative ? -magnitude : magnitude);
  return true;
}

bool acceptableEntry(EntryKind kind, std::string_view entry) {
  switch (kind) {
    case EntryKind::kText: {
      std::string value;
      return acceptTextEntry(entry, value);
    }
    case EntryKind::kInteger16: {
      int16_t value;
      return acceptInteger16Entry(entry, value);
    }
    case EntryKind::kSingle:
      break;
  }
  return true;
}

// The entry text of one keyboard entry, built byte by byte. Every state of the
// text is acceptable for its kind, and so is every shorter start of it, which
// is what lets a backspace simply drop the last character.
class EntryText {
 public:
  explicit EntryText(EntryKind kind) : kind_(kind) {}

  // Handles one typed byte. Returns true when the byte ends the entry.
  bool type(unsigned char byte, bool echoBell) {
    switch (byte) {
      case '\n':
      case '\r':
        return true;
      case '\b':
        if (!text_.empty()) text_.pop_back();
        return false;
      case '\t': {
        const size_t blanks = 8 - text_.size() % 8;
        for (size_t i = 0; i < blanks; ++i) add(' ');
        return false;
      }
      case '\a':
        if (echoBell) {
          flushConsole();
          writeOutputNow("\a");
        }
        return false;
      case 11:
      case 12:
      case 28:
      case 29:
      case 30:
      case 31:
        return false;
      default:
        add(static_cast<char>(byte));
        return false;
    }
  }

  const std::string& text() const { return text_; }

 private:
  void add(char c) {
    if (text_.size() >= kMaxEntryLength) return;
    text_.push_back(c);
    if (!acceptableEntry(kind_, text_)) text_.pop_back();
  }

  EntryKind kind_;
  std::string text_;
};

// Reads one keyboard entry of `kind` from standard input and returns its entry
// text. The end of a non-terminal standard input ends the process.
std::string readEntryText(EntryKind kind) {
  flushConsole();
  EntryText entry(kind);
  for (;;) {
    const int byte = readInputByte();
    if (byte < 0) {
      if (platform().standardInputIsTerminal()) {
        platform().sleepMilliseconds(kEndOfInputPollMilliseconds);
        continue;
      }
      // A pipe or a file that has ended will never deliver the rest of the
      // entry.
      flushConsole();
      platform().endProcess(0);
      return entry.text();
    }
    if (entry.type(static_cast<unsigned char>(byte), true)) {
      gDropLineFeed = byte == '\r';
      return entry.text();
    }
  }
}

// The entry text that the bytes of `typed` build, up to its first line end.
std::string entryTextOf(EntryKind kind, std::string_view typed) {
  EntryText entry(kind);
  for (char c : typed) {
    if (entry.type(static_cast<unsigned char>(c), false)) break;
  }
  return entry.text();
}

std::string textValueOf(std::string_view entry) {
  std::string value;
  (void)acceptTextEntry(entry, value);
  return value;
}

int16_t integer16ValueOf(std::string_view entry) {
  int16_t value = 0;
  (void)acceptInteger16Entry(entry, value);
  return value;
}

}  // namespace

void writeText(std::string_view text, bool endLine) {
  if (failurePending()) return;
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  gOutput.append(text);
  if (endLine) {
    gOutput.append(platform().consoleLineEnd);
    flushConsole();
  } else if (gOutput.size() >= kOutputFlushSize) {
    flushConsole();
  }
}

void flushConsole() {
  if (gOutput.empty()) return;
  // Cleared before the write, so a write that ends the process cannot repeat
  // it.
  std::string pending;
  pending.swap(gOutput);
  writeOutputNow(pending);
}

void runCommand(std::string_view commandText) {
  if (failurePending()) return;
  flushConsole();
  // The clear is the program's only command; no shell is started for any text.
  std::string_view command = commandText;
  while (!command.empty() &&
         (command.front() == ' ' || command.front() == '\t')) {
    command.remove_prefix(1);
  }
  while (!command.empty() &&
         (command.back() == ' ' || command.back() == '\t')) {
    command.remove_suffix(1);
  }
  if (command.size() != 3) return;
  for (size_t i = 0; i < 3; ++i) {
    char c = command[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "cls"[i]) return;
  }
  platform().clearConsole();
}

void placeCursor(int32_t row, int32_t column) {
  if (failurePending()) return;
  if (row < 1) {
    raiseFailure(kIllegalFunctionCall);
    return;
  }
  if (row > gPage.rows) {
    if (gPage.grown || row > kGrownPageRows) {
      raiseFailure(kIllegalFunctionCall);
      return;
    }
    gPage.rows = kGrownPageRows;
    gPage.grown = true;
  }
  if (column < 1 || column > kPageColumns) {
    raiseFailure(kIllegalFunctionCall);
    return;
  }
  gPage.cursorRow = row;
  gPage.cursorColumn = column;
}

void readEntry(std::string& variable) {
  if (failurePending()) return;
  variable.clear();
  variable = textValueOf(readEntryText(EntryKind::kText));
}

void readEntry(int16_t& variable) {
  if (failurePending()) return;
  variable = 0;
  variable = integer16ValueOf(readEntryText(EntryKind::kInteger16));
}

void readEntry(float& variable) {
  if (failurePending()) return;
  variable = 0;
  // Such an entry only waits for Enter; its value is never used and stays 0.
  (void)readEntryText(EntryKind::kSingle);
}

std::string textEntryValue(std::string_view typed) {
  return textValueOf(entryTextOf(EntryKind::kText, typed));
}

int16_t integer16EntryValue(std::string_view typed) {
  return integer16ValueOf(entryTextOf(EntryKind::kInteger16, typed));
}

int readInputByte() {
  int byte = rawInputByte();
  if (gDropLineFeed) {
    gDropLineFeed = false;
    if (byte == '\n') byte = rawInputByte();
  }
  return byte;
}

bool readInputLine(std::string& line) {
  line.clear();
  int byte = readInputByte();
  if (byte < 0) return false;
  while (byte >= 0) {
    if (byte == '\n') return true;
    if (byte == '\r') {
      gDropLineFeed = true;
      return true;
    }
    line.push_back(static_cast<char>(byte));
    byte = readInputByte();
  }
  return true;
}

void resetConsole() {
  gOutput.clear();
  gInputStart = 0;
  gInputEnd = 0;
  gDropLineFeed = false;
  gPage = TextPage();
}

}  // namespace torvapex
