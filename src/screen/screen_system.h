// The few services of the system that the screen needs beyond the file layer:
// its command line and names as UTF-8 text (on Windows from the wide command
// line, and opened with the wide functions), whether standard error is a
// terminal, the processors the process may use, writes to a broken pipe as
// failed writes, binary standard output, and the removal of unfinished
// outputs when the screen is interrupted.

#ifndef TORVAPEX_SCREEN_SCREEN_SYSTEM_H_
#define TORVAPEX_SCREEN_SCREEN_SYSTEM_H_

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace torvapex {

// The program's arguments, the program's name first, as UTF-8 text. On
// Windows they come from the wide command line (GetCommandLineW), so that a
// name with letters outside the code page arrives whole; elsewhere they are
// argv as it is.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Installs the screen's platform for the file layer: the system's, except
// that on Windows a name is UTF-8 text opened with the wide functions
// (CreateFileW), like every other name of the screen.
void installScreenPlatform();

// The system's path of `name` (UTF-8 text), and a path's UTF-8 text.
std::filesystem::path systemPath(const std::string& name);
std::string utf8Name(const std::filesystem::path& path);

// Opens `name` (UTF-8) for writing bytes, created or emptied; null with errno
// set when it cannot.
std::FILE* openForWriting(const std::string& name);

// Removes the file `name` (UTF-8); a failure is ignored.
void removeFile(const std::string& name);

bool standardErrorIsTerminal();

// Writes to a closed pipe fail (EPIPE) instead of ending the process, and
// standard output takes bytes as they are (no line-end conversion).
void prepareStandardStreams();

// Names of unfinished outputs removed if the process is interrupted (SIGINT,
// SIGTERM, SIGHUP) before it forgets them.
void rememberUnfinished(const std::string& name);
void forgetUnfinished(const std::string& name);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_SCREEN_SYSTEM_H_
