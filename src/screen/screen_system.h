// The few services of the system that the screen needs beyond the file layer:
// whether standard error is a terminal, the processors the process may use,
// writes to a broken pipe as failed writes, binary standard output, and the
// removal of unfinished outputs when the screen is interrupted.

#ifndef TORVAPEX_SCREEN_SCREEN_SYSTEM_H_
#define TORVAPEX_SCREEN_SCREEN_SYSTEM_H_

#include <string>

namespace torvapex {

bool standardErrorIsTerminal();

// Processors this process may run on (at least 1).
int usableProcessors();

// Writes to a closed pipe fail (EPIPE) instead of ending the process, and
// standard output takes bytes as they are (no line-end conversion).
void prepareStandardStreams();

// Names of unfinished outputs removed if the process is interrupted (SIGINT,
// SIGTERM, SIGHUP) before it forgets them.
void rememberUnfinished(const std::string& name);
void forgetUnfinished(const std::string& name);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_SCREEN_SYSTEM_H_
