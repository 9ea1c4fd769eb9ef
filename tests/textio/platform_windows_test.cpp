// The Windows platform: its error table and program folder rule, and real
// files through the text file operations (run under wine on Linux).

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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/real_files.h"
#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

using namespace std::string_literals;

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
  char name[MAX_PATH];
  // A null module asks for the path of the running executable. The result is its length without
  // the terminator, or 0 when the call fails.
  const DWORD length = ::GetModuleFileNameA(nullptr, name, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::string folder = windowsPlatform().programFolder(nullptr);
  ASSERT_FALSE(folder.empty());
  const std::string path(name, length);
  EXPECT_EQ(path.substr(0, folder.size()), folder);
  // The search starts one past the separator that follows the folder. For "C:\b\t.exe" the folder
  // "C:\b" has 4 characters, so it starts at index 5 and finds nothing. Were the folder cut too
  // early, at "C:", it would start at 3 and find the backslash at 4.
  EXPECT_EQ(std::string::npos, path.find_first_of("\\/", folder.size() + 1))
      << folder << " is not the folder of " << path;
}

// ---- Real files, through the text file operations ----

// A fresh temporary folder with the Windows platform in use.
class WindowsFiles : public RealFilesTest {
 protected:
  WindowsFiles() : RealFilesTest(windowsPlatform()) {}
};

TEST_F(WindowsFiles, RefusedOpensGiveTheirNumberAndLeaveTheNumberFree) {
  Put("plain.txt", "x");
  ASSERT_TRUE(::CreateDirectoryA(Path("folder").c_str(), nullptr));
  struct Case {
    std::string name;
    FileMode mode;
    int32_t failure;
  };
  // A plain file used as a folder counts as a missing path, not a missing file. A folder opened as
  // a file is refused with access denied in both modes. The last name has 8 characters with a zero
  // byte after "out"; handed on as a C string it would end there and create a file named "out".
  const Case cases[] = {
      {"missing.fa", FileMode::kReading, kFileNotFound},
      {"nofolder/in.fa", FileMode::kReading, kPathNotFound},
      {"nofolder\\deeper/in.fa", FileMode::kReading, kPathNotFound},
      {"nofolder/out.csv", FileMode::kWriting, kPathNotFound},
      {"plain.txt/in.fa", FileMode::kReading, kPathNotFound},
      {"folder", FileMode::kReading, kPermissionDenied},
      {"folder", FileMode::kWriting, kPermissionDenied},
      {std::string("out\0.csv", 8), FileMode::kWriting, kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"" +
                 (c.mode == FileMode::kWriting ? " for writing" : ""));
    // Every case uses number 1. A refused open that kept the number would make the next case fail
    // for another reason, and a failure left pending would stop the next open from doing anything.
    openFile(Path(c.name), c.mode, 1);
    EXPECT_EQ(c.failure, TakeFailure());
    EXPECT_EQ(1, freeFileNumber());
  }
  // Nothing was created by the refused opens.
  EXPECT_FALSE(std::filesystem::exists(Path("out")));
  // Opening "nofolder/out.csv" for writing must not create the folder on the way.
  EXPECT_FALSE(std::filesystem::exists(Path("nofolder")));
  EXPECT_EQ("x", Get("plain.txt"));
}

TEST_F(WindowsFiles, ForwardSlashesNameFolders) {
  ASSERT_TRUE(::CreateDirectoryA(Path("out").c_str(), nullptr));
  // Every '/' becomes '\', so "out/sub.csv" is the file sub.csv in out.
  openFile(folder_ + "/out/sub.csv", FileMode::kWriting, 1);
  writeItem(1, "x", false, true);
  closeFile(1);
  ASSERT_EQ(0, TakeFailure());
  EXPECT_EQ("x\r\n", Get("out\\sub.csv"));
}

TEST_F(WindowsFiles, WrittenItemsReadBackWithTheirLineEnds) {
  ASSERT_TRUE(::CreateDirectoryA(Path("out").c_str(), nullptr));
  const std::string name = Path("out") + "\\report.csv";
  // With the two flags for trailing blank and line end, the four items below become "Bin,", " 0 ",
  // "," and " 1 " with its line end, which join to one line.
  openFile(name, FileMode::kWriting, 1);
  writeItem(1, "Bin,", false, false);
  writeItem(1, " 0", true, false);
  writeItem(1, ",", false, false);
  writeItem(1, " 1", true, true);
  // Each item is in the file before the close, bytes as they are.
  EXPECT_EQ("Bin, 0 , 1 \r\n", Get("out\\report.csv"));
  // The s suffix keeps the zero byte and what follows it; a plain literal would be cut there when
  // turned into a string. The line feed inside the item must be written as it is, with no carriage
  // return added.
  writeItem(1, "Same overhang,\xe9\0\n\x1a"s, false, true);
  closeFile(1);
  ASSERT_EQ(0, TakeFailure());
  EXPECT_EQ("Bin, 0 , 1 \r\nSame overhang,\xe9\0\n\x1a\r\n"s,
            Get("out\\report.csv"));

  // Sizes 1 and 3 split items and line-end pairs over several reads. The item's own line feed ends
  // the second line, so the byte 26 comes first in the third, and the line end written after it
  // must not show up as an empty line.
  for (const size_t blockSize : {size_t{1}, size_t{3}, kDefaultReadBlockSize}) {
    SCOPED_TRACE("block size " + std::to_string(blockSize));
    setReadBlockSize(blockSize);
    openFile(name, FileMode::kReading, 1);
    // The byte 26 after the second line end ends the data.
    EXPECT_EQ(
        (std::vector<std::string>{"Bin, 0 , 1 ", "Same overhang,\xe9\0"s}),
        ReadAll(1));
    EXPECT_EQ(0, TakeFailure());
    closeFile(1);
  }
}

TEST_F(WindowsFiles, OpenForWritingEmptiesAnExistingFile) {
  Put("old.csv", "old report\r\n");
  openFile(Path("old.csv"), FileMode::kWriting, 1);
  closeFile(1);
  EXPECT_EQ(0, TakeFailure());
  // Tells a file that was emptied from one that was deleted.
  EXPECT_TRUE(std::filesystem::exists(Path("old.csv")));
  EXPECT_EQ("", Get("old.csv"));
}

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

TEST_F(WindowsFiles, DataAppendedByAnotherProgramIsRead) {
  Put("growing.fa", "");
  openFile(Path("growing.fa"), FileMode::kReading, 1);
  EXPECT_TRUE(atEndOfFile(1));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // ReadAll looks for the new bytes. The earlier true end test must not be remembered.
  std::ofstream(Path("growing.fa"), std::ios::binary | std::ios::app)
      << ">r\r\nACGT\r\n";
  EXPECT_EQ((std::vector<std::string>{">r", "ACGT"}), ReadAll(1));
  EXPECT_EQ(0, TakeFailure());
}

// A file of more than 4 GB whose size and end test need all 64 bits: the bytes
// before its last line are a hole, so it takes no room on the disk.
TEST_F(WindowsFiles, SizesBeyond4GbAreExact) {
  // This is 4294979641. A size cut to its low 32 bits would come out as 12353 instead of
  // 4294979649 once the 8 bytes of the last line are added.
  const int64_t hole = (int64_t{1} << 32) + 12345;
  const HANDLE file =
      ::CreateFileA(Path("big.fa").c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD ignored = 0;
  // Marked sparse where the file system knows holes (NTFS); elsewhere the
  // system may store the zeros.
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored,
                    nullptr);
  LARGE_INTEGER at;
  at.QuadPart = hole;
  // Moving past the end does not make the file longer by itself; the write that follows does.
  ASSERT_TRUE(::SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
  DWORD put = 0;
  ASSERT_TRUE(::WriteFile(file, "\r\nACGT\r\n", 8, &put, nullptr));
  ::CloseHandle(file);

  const PlatformHandle handle =
      windowsPlatform().openPath(Path("big.fa"), false);
  ASSERT_GE(handle, 0);
  // The platform is asked directly, so the test need not read through 4 GB of zeros to reach the
  // last line.
  EXPECT_EQ(hole + 8, windowsPlatform().fileSize(handle));
  windowsPlatform().closeHandle(handle);
}

TEST_F(WindowsFiles, LargeFileReadsWholeAcrossBlocks) {
  // Lines of varying length and every line-end form, over several default
  // blocks.
  const char* const ends[] = {"\r\n", "\n", "\r", "\n\r"};
  std::string contents;
  std::vector<std::string> expected;
  for (int i = 0; contents.size() < 3 * kDefaultReadBlockSize + 777; ++i) {
    // Lengths run from 1 to 150 (1, 38, 75, 112, 149, 36 and so on) and are never 0. An empty line
    // after "\n" and before "\r" would let the two ends be read as the single end "\n\r", and the
    // expected lines would be wrong.
    std::string line(static_cast<size_t>(1 + i * 37 % 150),
                     static_cast<char>('A' + i % 26));
    contents += line + ends[i % 4];
    expected.push_back(line);
  }
  Put("big.fa", contents);
  openFile(Path("big.fa"), FileMode::kReading, 1);
  const std::vector<std::string> lines = ReadAll(1);
  EXPECT_EQ(0, TakeFailure());
  // Stops here on a different count, so that the loop below stays inside both vectors.
  ASSERT_EQ(expected.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(expected[i], lines[i]) << "line " << i;
  }
}

}  // namespace
}  // namespace torvapex
