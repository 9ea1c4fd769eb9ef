#include "report/progress_display.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "textio/console.h"
#include "textio/failure.h"
#include "textio/number_text.h"
#include "textio/platform.h"

namespace torvapex {
namespace {

// Characters of the header text shown on the record line.
constexpr size_t kShownHeaderLength = 45;

// The program's one progress timer with its clock thread.
//
// The mutex is held by the clock thread while it checks the timer, and by the
// program's thread while it arms or switches off the timer, so a check never
// mixes the settings of two runs. The program's thread moves the due state from
// due to running and back to idle without it, and takes it only to wake the
// clock.
struct ProgressClock {
  ProgressTimer timer;
  // What the timer's refresh shows; set by armProgressTimer (program's thread
  // only).
  ProgressSettings settings;
  const SequenceRecord* record = nullptr;
  // A refresh is being written (program's thread only).
  bool refreshing = false;

  std::mutex mutex;
  std::condition_variable wake;
  bool stopRequested = false;  // guarded by `mutex`
  std::thread thread;          // started and joined by the program's thread

  ProgressClock() = default;
  ProgressClock(const ProgressClock&) = delete;
  ProgressClock& operator=(const ProgressClock&) = delete;
  // A clock thread still running at a normal process exit is stopped here.
  ~ProgressClock() { stop(); }

  // Wakes the clock thread to look at the timer again.
  void notify() {
    // Taking the mutex orders the caller's change before the thread's next
    // look, so the wake cannot fall between its test and its wait.
    { std::lock_guard<std::mutex> lock(mutex); }
    wake.notify_all();
  }

  void stop() {
    if (!thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopRequested = true;
    }
    wake.notify_all();
    thread.join();
    stopRequested = false;
  }
};

ProgressClock& progressClock() {
  static ProgressClock clock;
  return clock;
}

// The clock thread: checks the timer whenever a check could act, and otherwise
// sleeps until the next such moment, or, while the timer is off or not idle,
// until woken.
void runClock(ProgressClock& clock) {
  ProgressTimer& timer = clock.timer;
  std::unique_lock<std::mutex> lock(clock.mutex);
  while (!clock.stopRequested) {
    if (!timer.switchedOn.load() || timer.dueState.load() != DueState::kIdle) {
      clock.wake.wait(lock);
      continue;
    }
    const int64_t now = processMilliseconds();
    if (clockCheck(timer, now)) continue;
    // Still idle: the next check that can act is one millisecond past the
    // interval.
    const int64_t next =
        timer.lastDueTime.load() + timer.intervalMilliseconds.load() + 1;
    const int64_t delay = std::max<int64_t>(next - now, 1);
    clock.wake.wait_for(lock, std::chrono::milliseconds(delay));
  }
}

// The step-end work of the timer: a due refresh is run here, on the program's
// thread.
void runDueRefresh() {
  ProgressClock& clock = progressClock();
  ProgressTimer& timer = clock.timer;
  if (!timer.switchedOn.load()) return;
  if (timer.dueState.load() != DueState::kDue) return;
  if (clock.refreshing) {
    // The direct refresh of the program flow is being written: this one starts
    // at a step end after it, rather than inside it.
    raiseEventFlag();
    return;
  }
  DueState due = DueState::kDue;
  if (!timer.dueState.compare_exchange_strong(due, DueState::kRunning)) return;
  refreshProgressDisplay(clock.settings, *clock.record);
  timer.dueState.store(DueState::kIdle);
  clock.notify();
}

// Marks a refresh as being written for its lifetime.
class RefreshScope {
 public:
  explicit RefreshScope(bool& refreshing)
      : refreshing_(refreshing), outer_(refreshing) {
    refreshing_ = true;
  }
  ~RefreshScope() { refreshing_ = outer_; }
  RefreshScope(const RefreshScope&) = delete;
  RefreshScope& operator=(const RefreshScope&) = delete;

 private:
  bool& refreshing_;
  bool outer_;
};

}  // namespace

int64_t processMilliseconds() {
  static const int64_t origin = platform().monotonicMilliseconds();
  return platform().monotonicMilliseconds() - origin;
}

ProgressTimer& armProgressTimer(const ProgressSettings& settings,
                                const SequenceRecord& record) {
  (void)processMilliseconds();
  FailureState& failures = failureState();
  ProgressClock& clock = progressClock();
  ProgressTimer& timer = clock.timer;
  {
    std::lock_guard<std::mutex> lock(clock.mutex);
    clock.settings = settings;
    clock.record = &record;
    timer.intervalMilliseconds.store(int64_t{settings.interval} * 1000);
    timer.dueState.store(DueState::kIdle);
    timer.lastDueTime.store(0);
    failures.dueWork = runDueRefresh;
    failures.beforeProgramEnd = stopProgressClock;
    timer.switchedOn.store(true);
  }
  if (!clock.thread.joinable()) {
    try {
      clock.thread = std::thread(runClock, std::ref(clock));
    } catch (const std::system_error&) {
      failCritically("Out of memory", "Critical Error #1");
    }
  }
  clock.notify();
  return timer;
}

void stopProgressTimer(ProgressTimer& timer) {
  ProgressClock& clock = progressClock();
  {
    std::lock_guard<std::mutex> lock(clock.mutex);
    timer.switchedOn.store(false);
    DueState due = DueState::kDue;
    timer.dueState.compare_exchange_strong(due, DueState::kIdle);
    timer.lastDueTime.store(0);
  }
  clock.wake.notify_all();
}

void refreshProgressDisplay(const ProgressSettings& settings,
                            const SequenceRecord& record) {
  RefreshScope scope(progressClock().refreshing);

  runCommand(settings.clearCommand);
  endOfStep(354);

  placeCursor(settings.inputRow, 1);
  writeText("File: ", false);
  writeText(settings.inputFileName, false);
  writeText(" will be used as input.", false);
  writeText("", true);
  endOfStep(355);

  placeCursor(settings.outputRow, 1);
  writeText("File: ", false);
  writeText(settings.outputFileName, false);
  writeText(" will be used as output.", false);
  writeText("", true);
  endOfStep(356);

  placeCursor(settings.recordRow, 1);
  writeText("Processing record No.", false);
  writeText(numberText(record.recordNumber), false);
  writeText("  ", false);
  writeText(std::string_view(record.headerText).substr(0, kShownHeaderLength),
            false);
  writeText("...", false);
  writeText("", true);
  endOfStep(358);

  placeCursor(settings.compareRow, 1);
  writeText("Comparing:", false);
  writeText(numberText(record.charactersRead), false);
  writeText(" ", false);
  writeText("", true);
  endOfStep(360);

  endOfStep(362);
}

bool clockCheck(ProgressTimer& timer, int64_t nowMilliseconds) {
  if (!timer.switchedOn.load()) return false;
  if (timer.dueState.load() != DueState::kIdle) return false;
  const int64_t interval = timer.intervalMilliseconds.load();
  int64_t lastDue = timer.lastDueTime.load();
  if (!(nowMilliseconds - lastDue > interval)) return false;
  if (lastDue == 0) {
    // The first check since switching on only starts the measurement.
    timer.lastDueTime.store(nowMilliseconds);
    return false;
  }
  lastDue += interval;
  // Fallen behind by a whole interval: a late refresh is not made up for.
  if (nowMilliseconds - lastDue >= interval) lastDue = nowMilliseconds;
  timer.lastDueTime.store(lastDue);
  DueState idle = DueState::kIdle;
  if (!timer.dueState.compare_exchange_strong(idle, DueState::kDue))
    return false;
  raiseEventFlag();
  return true;
}

void stopProgressClock() { progressClock().stop(); }

}  // namespace torvapex
