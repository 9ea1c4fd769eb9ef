// The Windows platform (run under wine on Linux): the conformance suite, and
// what is its own: the error tables, the program folder rule, and files open
// to other programs.

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform_conformance.h"
#include "support/real_files.h"
#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// A file of `holeBytes` unwritten bytes and then `tail`: marked sparse where
// the file system knows holes (NTFS), so that the zeros take no room;
// elsewhere the system may store them.
bool makeWindowsFileWithHole(const std::string& path, int64_t holeBytes,
                             const std::string& tail) {
  const HANDLE file =
      ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD ignored = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored,
                    nullptr);
  LARGE_INTEGER at;
  at.QuadPart = holeBytes;
  DWORD put = 0;
  const bool made =
      ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
      ::WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &put,
                  nullptr) &&
      put == tail.size();
  ::CloseHandle(file);
  return made;
}

const PlatformUnderTest kWindows = {"Windows", windowsPlatform,
                                    makeWindowsFileWithHole};

INSTANTIATE_TEST_SUITE_P(Windows, PlatformConformance,
                         testing::Values(kWindows));

// ---- The mapping of system errors ----

TEST(PlatformWindows, OpenFailureNumberFollowsTheErrorTable) {
  struct Case {
    uint32_t systemError;
    int failure;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, 53},      {ERROR_PATH_NOT_FOUND, 76},
      {ERROR_ACCESS_DENIED, 70},       {ERROR_WRITE_PROTECT, 70},
      {ERROR_SHARING_VIOLATION, 70},   {ERROR_LOCK_VIOLATION, 70},
      {ERROR_INVALID_DRIVE, 68},       {ERROR_NOT_READY, 68},
      {ERROR_INVALID_NAME, 53},        {ERROR_FILENAME_EXCED_RANGE, 53},
      {ERROR_BAD_NETPATH, 53},         {ERROR_DISK_FULL, 53},
      {ERROR_TOO_MANY_OPEN_FILES, 53}, {0, 53},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure, windowsOpenFailureNumber(c.systemError))
        << "system error " << c.systemError;
  }
  // The numbers themselves, as the system documents them.
  EXPECT_EQ(53, windowsOpenFailureNumber(2));
  EXPECT_EQ(76, windowsOpenFailureNumber(3));
  EXPECT_EQ(70, windowsOpenFailureNumber(5));
  EXPECT_EQ(70, windowsOpenFailureNumber(19));
  EXPECT_EQ(70, windowsOpenFailureNumber(32));
  EXPECT_EQ(70, windowsOpenFailureNumber(33));
  EXPECT_EQ(68, windowsOpenFailureNumber(15));
  EXPECT_EQ(68, windowsOpenFailureNumber(21));
  EXPECT_EQ(53, windowsOpenFailureNumber(123));
}

TEST(PlatformWindows, TransferFailureNumberFollowsTheErrorTable) {
  struct Case {
    uint32_t systemError;
    int failure;
  };
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, 70},  {ERROR_LOCK_VIOLATION, 70},
      {ERROR_DISK_FULL, 75},      {ERROR_HANDLE_DISK_FULL, 75},
      {ERROR_WRITE_PROTECT, 75},  {ERROR_SHARING_VIOLATION, 75},
      {ERROR_INVALID_HANDLE, 75}, {ERROR_BROKEN_PIPE, 75},
      {ERROR_NOT_READY, 75},      {0, 75},  // 0: a short write
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure, windowsTransferFailureNumber(c.systemError))
        << "system error " << c.systemError;
  }
}

// ---- The program folder ----

TEST(PlatformWindows, ProgramFolderIsThePathCutAtItsLastSeparatorOrColon) {
  struct Case {
    std::string programPath;
    std::string folder;
  };
  const Case cases[] = {
      {"C:\\Tools\\TORVAPEX\\torvapex.exe", "C:\\Tools\\TORVAPEX"},
      {"C:/Tools/torvapex.exe", "C:/Tools"},
      {"C:\\Tools/sub\\torvapex.exe", "C:\\Tools/sub"},
      {"D:torvapex.exe", "D:"},  // the colon stays
      {"C:\\torvapex.exe", "C:\\"},
      {"C:/torvapex.exe", "C:/"},
      {"\\\\server\\share\\torvapex.exe", "\\\\server\\share"},
      {"\\torvapex.exe", "\\"},
      {"Z:\\tmp\\a:b\\torvapex.exe", "Z:\\tmp\\a:b"},
      {"torvapex.exe", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.folder, windowsProgramFolderOf(c.programPath))
        << "path \"" << c.programPath << "\"";
  }
}

TEST(PlatformWindows, ProgramFolderHoldsThisTestProgram) {
  char name[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, name, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::string folder = windowsPlatform().programFolder(nullptr);
  ASSERT_FALSE(folder.empty());
  const std::string path(name, length);
  EXPECT_EQ(path.substr(0, folder.size()), folder);
  EXPECT_EQ(std::string::npos, path.find_first_of("\\/", folder.size() + 1))
      << folder << " is not the folder of " << path;
}

// ---- Real files, through the text file operations ----

// A fresh temporary folder with the Windows platform in use.
class WindowsFiles : public RealFilesTest {
 protected:
  WindowsFiles() : RealFilesTest(windowsPlatform()) {}
};

TEST_F(WindowsFiles, AFileHeldWithoutSharingGives70) {
  Put("held.csv", "kept");
  const HANDLE held =
      ::CreateFileA(Path("held.csv").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  openFile(Path("held.csv"), FileMode::kWriting, 1);
  EXPECT_EQ(kPermissionDenied, TakeFailure());
  openFile(Path("held.csv"), FileMode::kReading, 1);
  EXPECT_EQ(kPermissionDenied, TakeFailure());
  ::CloseHandle(held);
  EXPECT_EQ("kept", Get("held.csv"));
}

TEST_F(WindowsFiles, OpenFilesAreSharedForReadingWritingAndDeleting) {
  Put("genome.fa", ">r\r\nACGT\r\n");
  openFile(Path("genome.fa"), FileMode::kReading, 1);
  ASSERT_EQ(0, TakeFailure());
  openFile(Path("report.csv"), FileMode::kWriting, 2);
  ASSERT_EQ(0, TakeFailure());
  for (const char* name : {"genome.fa", "report.csv"}) {
    SCOPED_TRACE(name);
    const HANDLE other =
        ::CreateFileA(Path(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, other);
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
  }
  EXPECT_EQ((std::vector<std::string>{">r", "ACGT"}), ReadAll(1));
  EXPECT_TRUE(::DeleteFileA(Path("report.csv").c_str()));
  closeAllFiles();
}

}  // namespace
}  // namespace torvapex
