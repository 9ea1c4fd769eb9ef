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

std::string utf8(const std::wstring& wide) {
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                          static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                        text.data(), count, nullptr, nullptr);
  return text;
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
  // Different system errors may share one number. The rows for a full disk, too many open files
  // and 0 give 53, the same number as a file not found, so an open that fails for one of these
  // causes cannot be told from a missing file by its number.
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
  // The loop above takes its codes from the Windows headers. These lines repeat part of the table
  // with plain literals, so the mapping is also checked without those names: 3 must give 76 and 5
  // must give 70.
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
  // The same system error can give another number here than at an open. ERROR_WRITE_PROTECT and
  // ERROR_SHARING_VIOLATION are 70 in the open table and 75 here, so the two functions cannot
  // stand in for each other. Of the rows below, access denied and lock violation keep 70.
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

// ---- Names in any language ----

TEST(PlatformWindows, NamesAreTextOfTheirCodePage) {
  struct Case {
    uint32_t codePage;
    std::string bytes;
    std::wstring text;
  };
  const Case cases[] = {
      {1252, "M\xfcller.fa", L"M\u00fcller.fa"},  // the ANSI code page
      {437, "M\x81ller.fa", L"M\u00fcller.fa"},   // a US console
      {850,
       "R\x81"
       "ckgabe.csv",
       L"R\u00fcckgabe.csv"},
      {65001, "\xce\xa9mega.fa", L"\u03a9mega.fa"},  // outside 1252
      {65001, "\xe5\x9f\xba\xe5\x9b\xa0.fa", L"\u57fa\u56e0.fa"},
      {65001, "\xf0\x9f\xa7\xac.fa", L"\U0001f9ec.fa"},  // a surrogate pair
      {932, "\x82\xa0.fa", L"\u3042.fa"},  // two bytes, one letter
      {1252, "plain.fa", L"plain.fa"},
      {65001, "", L""},
  };
  for (const Case& c : cases) {
    std::wstring text;
    EXPECT_TRUE(windowsWideName(c.bytes, c.codePage, text))
        << "code page " << c.codePage << ", \"" << c.bytes << "\"";
    EXPECT_TRUE(text == c.text)
        << "code page " << c.codePage << ", \"" << c.bytes << "\"";
  }
}

TEST(PlatformWindows, BytesThatAreNotTextOfTheCodePageAreNoName) {
  struct Case {
    uint32_t codePage;
    std::string bytes;
  };
  const Case cases[] = {
      {65001, "M\xfcller.fa"},  // Latin-1 bytes read as UTF-8
      {65001, "\xce"},          // a sequence cut short
      {65001, "\xc0\xaf"},      // an overlong '/'
      {65001, "\xed\xa0\x80"},  // a lone surrogate
      {932, "a\x82"},           // a lead byte without its trail
  };
  for (const Case& c : cases) {
    std::wstring text;
    EXPECT_FALSE(windowsWideName(c.bytes, c.codePage, text))
        << "code page " << c.codePage << ", \"" << c.bytes << "\"";
  }
  // UTF-7 refuses the strict flag: there every byte sequence is a name.
  std::wstring text;
  EXPECT_TRUE(windowsWideName("abc", 65000, text));
  EXPECT_TRUE(text == L"abc");
}

TEST(PlatformWindows, NameCodePageIsTheAnsiOneWithoutAConsole) {
  // The test programs run on pipes under ctest: no console.
  if (::GetConsoleCP() != 0) {
    GTEST_SKIP() << "this process has a console";
  }
  EXPECT_EQ(::GetACP(), windowsNameCodePage());
}

// ---- The program folder ----

TEST(PlatformWindows, ProgramFolderIsThePathCutAtItsLastSeparatorOrColon) {
  struct Case {
    std::string programPath;
    std::string folder;
  };
  // The separator at the cut is dropped unless it is the root's: "C:\torvapex.exe" keeps its
  // backslash, because "C:" alone means the current folder of that drive. In
  // "Z:\tmp\a:b\torvapex.exe" the colon is not the last mark, so the cut comes after "a:b". A bare
  // file name has nothing to cut at and gives an empty folder.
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
  wchar_t name[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, name, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::string folder = windowsPlatform().programFolder(nullptr);
  ASSERT_FALSE(folder.empty());
  // The folder comes in UTF-8.
  const std::string path = utf8(std::wstring(name, length));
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
  // Share mode 0 makes Windows refuse every further open of the file until this handle is closed,
  // even from the same process. The sharing violation that results is 70 in the open table.
  const HANDLE held =
      ::CreateFileA(Path("held.csv").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  openFile(Path("held.csv"), FileMode::kWriting, 1);
  EXPECT_EQ(kPermissionDenied, TakeFailure());
  openFile(Path("held.csv"), FileMode::kReading, 1);
  EXPECT_EQ(kPermissionDenied, TakeFailure());
  ::CloseHandle(held);
  // Read after the handle is closed, since share mode 0 would refuse this read too. The contents
  // show that the refused open for writing did not empty the file.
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
    // Windows checks sharing in both directions: the access asked for here must be allowed by the
    // handle already open, and this share mode must allow the access that handle has. Asking for
    // reading and writing therefore tests both permissions of the first open.
    const HANDLE other =
        ::CreateFileA(Path(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, other);
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
  }
  EXPECT_EQ((std::vector<std::string>{">r", "ACGT"}), ReadAll(1));
  // Deleting needs delete sharing from the handle that number 2 still holds. The file is then
  // marked for deletion and goes away once its last handle is closed, here by closeAllFiles.
  EXPECT_TRUE(::DeleteFileA(Path("report.csv").c_str()));
  closeAllFiles();
}

// Files whose names hold letters outside ASCII: the name as the program is
// given it (the bytes of the name code page, here the ANSI one, or UTF-8 for
// the program folder) names the file that the system shows.
class WindowsNames : public WindowsFiles {
 protected:
  // The folder's own name, as wide text.
  std::wstring Wide(const std::wstring& name) const {
    return wideOfAnsi(folder_) + L"\\" + name;
  }
  // `name` as typed: bytes of the name code page.
  std::string Typed(const std::wstring& name) const {
    const UINT codePage = windowsNameCodePage();
    // UTF-8 takes no flag for a lost letter: it loses none.
    BOOL lost = FALSE;
    const int count = ::WideCharToMultiByte(
        codePage, 0, name.data(), static_cast<int>(name.size()), nullptr, 0,
        nullptr, codePage == CP_UTF8 ? nullptr : &lost);
    std::string bytes(static_cast<size_t>(count), '\0');
    ::WideCharToMultiByte(codePage, 0, name.data(),
                          static_cast<int>(name.size()), bytes.data(), count,
                          nullptr, nullptr);
    EXPECT_FALSE(lost) << "not a name of code page " << codePage;
    return folder_ + "\\" + bytes;
  }

 private:
  static std::wstring wideOfAnsi(const std::string& bytes) {
    std::wstring wide;
    EXPECT_TRUE(windowsWideName(bytes, ::GetACP(), wide));
    return wide;
  }
};

TEST_F(WindowsNames, TypedNamesOpenTheFilesTheSystemShows) {
  const std::wstring genome = L"M\u00fcller.fa";
  const HANDLE made =
      ::CreateFileW(Wide(genome).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, made);
  DWORD put = 0;
  ASSERT_TRUE(::WriteFile(made, ">r\r\nACGT\r\n", 10, &put, nullptr));
  ::CloseHandle(made);

  openFile(Typed(genome), FileMode::kReading, 1);
  ASSERT_EQ(0, TakeFailure());
  EXPECT_EQ((std::vector<std::string>{">r", "ACGT"}), ReadAll(1));
  openFile(Typed(L"R\u00fcckgabe.csv"), FileMode::kWriting, 2);
  ASSERT_EQ(0, TakeFailure());
  writeItem(2, "x", false, true);
  closeAllFiles();
  ASSERT_EQ(0, TakeFailure());
  EXPECT_NE(INVALID_FILE_ATTRIBUTES,
            ::GetFileAttributesW(Wide(L"R\u00fcckgabe.csv").c_str()));

  // The same file through either name, by its identity.
  const PlatformHandle handle =
      windowsPlatform().openPath(Typed(genome), false);
  ASSERT_GE(handle, 0);
  FileIdentity byHandle;
  FileIdentity byName;
  EXPECT_TRUE(windowsPlatform().handleIdentity(handle, byHandle));
  EXPECT_TRUE(windowsPlatform().pathIdentity(Typed(genome), byName));
  EXPECT_TRUE(byHandle == byName);
  windowsPlatform().closeHandle(handle);
}

TEST_F(WindowsNames, ChangeDirectoryTakesTheProgramFoldersUtf8) {
  // Greek and Chinese letters: outside every ANSI code page of the West.
  const std::wstring inner = L"\u03a9mega \u57fa\u56e0";
  ASSERT_TRUE(::CreateDirectoryW(Wide(inner).c_str(), nullptr));
  wchar_t before[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, before), 0u);
  windowsPlatform().changeDirectory(utf8(Wide(inner)));
  wchar_t now[MAX_PATH];
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, now);
  ::SetCurrentDirectoryW(before);
  EXPECT_TRUE(std::wstring(now, length) == Wide(inner))
      << utf8(std::wstring(now, length));
  // A folder name that is not UTF-8 changes nothing.
  windowsPlatform().changeDirectory(folder_ + "\\\xce");
  const DWORD after = ::GetCurrentDirectoryW(MAX_PATH, now);
  EXPECT_TRUE(std::wstring(now, after) == std::wstring(before));
}

}  // namespace
}  // namespace torvapex
