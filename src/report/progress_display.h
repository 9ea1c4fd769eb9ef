// The progress display of a run: a periodic timer whose clock thread marks a
// refresh as due about once a second, and the refresh itself, which runs on the
// program's thread at a step end and writes four lines to the cleared console.
//
// Thread behaviour: the clock thread reads `switchedOn` and
// `intervalMilliseconds`, and writes only `lastDueTime`, `dueState` (idle to
// due) and the event flag of failure.h. The program's thread writes
// `switchedOn` and moves `dueState` from due to running, from running to idle,
// and from due to idle when the timer is switched off.

#ifndef TORVAPEX_REPORT_PROGRESS_DISPLAY_H_
#define TORVAPEX_REPORT_PROGRESS_DISPLAY_H_

#include <atomic>
#include <cstdint>
#include <string_view>

#include "digest/sequence_reader.h"

namespace torvapex {

// What the display shows and how often, filled by the program from its
// settings. The texts are not copied: they must stay unchanged while a timer
// armed with them is on.
struct ProgressSettings {
  std::string_view clearCommand;
  std::string_view inputFileName;
  std::string_view outputFileName;
  int16_t interval = 1;  // seconds between refreshes
  int16_t inputRow = 1;  // console rows of the four lines
  int16_t outputRow = 2;
  int16_t recordRow = 3;
  int16_t compareRow = 5;
};

enum class DueState : int { kIdle, kDue, kRunning };

struct ProgressTimer {
  std::atomic<int64_t> intervalMilliseconds{1000};
  std::atomic<bool> switchedOn{false};
  std::atomic<DueState> dueState{DueState::kIdle};
  // Milliseconds since program start of the last due time; 0 for none yet.
  std::atomic<int64_t> lastDueTime{0};
};

// Takes the run's timer, sets its interval to settings.interval seconds,
// idle, no due time, makes refreshProgressDisplay of a copy of `settings` and
// of `record` its handler and switches it on. Starts the clock thread on first
// use.
ProgressTimer& armProgressTimer(const ProgressSettings& settings,
                                const SequenceRecord& record);

// Switches the timer off; a refresh marked due but not started is dropped.
void stopProgressTimer(ProgressTimer& timer);

// Clears the console and writes the four progress lines (statements 354 to
// 362).
void refreshProgressDisplay(const ProgressSettings& settings,
                            const SequenceRecord& record);

// One clock check of `timer` at `nowMilliseconds` (since program start): the
// timer rules, applied once. Returns true when it marked the timer due (and
// raised the event flag). Used by the clock thread; exposed for tests.
bool clockCheck(ProgressTimer& timer, int64_t nowMilliseconds);

// Stops the clock thread and waits for it (at program end). The next
// armProgressTimer starts it again.
void stopProgressClock();

// The process clock: 64-bit milliseconds since its origin, which the first
// call fixes (the program flow calls it at start-up; armProgressTimer calls it
// too). Safe from the clock thread.
int64_t processMilliseconds();

}  // namespace torvapex

#endif  // TORVAPEX_REPORT_PROGRESS_DISPLAY_H_
