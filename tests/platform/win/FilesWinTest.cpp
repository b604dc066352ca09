// The Windows side of files and host facts, run under wine or Windows: UTF-16 paths at
// the edge (a user named Вася), renames that replace and renames that never do.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/ReplacingFile.h"
#include "platform/Files.h"
#include "platform/HostInfo.h"
#include "platform/Launch.h"
#include "platform/WinText.h"
#include "support/TempDir.h"

namespace {

// Builds the UTF-8 path dir/name, creates every missing level through FsPath so the Cyrillic parts
// reach the disk as wide names, and returns it with a trailing slash so callers can append a file
// name directly; for example name "Users/Вася/AppData" gives "<temp>/Users/Вася/AppData/".
std::string Folder(const TestSupport::TempDir& dir, const std::string& name) {
  const std::string folder = Platform::Utf8Path(dir.Path()) + "/" + name;
  std::filesystem::create_directories(Platform::FsPath(folder));
  return folder + "/";
}

TEST(FilesWin, FilesWrittenWholeUnderCyrillicNames) {
  TestSupport::TempDir dir;
  const std::string folder = Folder(dir, "Users/Вася/AppData");
  const std::string file = folder + "настройки.conf";
  // Writing twice checks that ReplaceFileContent replaces a file that already exists rather than
  // failing on it, and the CR LF in the second text checks that the bytes come back exactly as
  // given, with no newline translation.
  ASSERT_TRUE(Base::ReplaceFileContent(file, "первая"));
  ASSERT_TRUE(Base::ReplaceFileContent(file, "вторая\r\n"));
  std::string read;
  ASSERT_TRUE(Base::ReadWholeFile(file, read));
  EXPECT_EQ("вторая\r\n", read);
  // The name on the disk is the UTF-16 of the UTF-8 the program used.
  EXPECT_NE(INVALID_FILE_ATTRIBUTES,
            GetFileAttributesW((Platform::Widen(folder) + L"\u043d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0438.conf").c_str()));
  // No temporary file is left beside it.
  int entries = 0;
  // Counted after both writes: exactly one entry means neither replacement left a temporary file
  // in the folder.
  for (const auto& e : std::filesystem::directory_iterator(Platform::FsPath(folder))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(1, entries);
}

TEST(FilesWin, RenamesThatReplaceAndRenamesThatNever) {
  TestSupport::TempDir dir;
  const std::string folder = Folder(dir, "Вася");
  const std::string a = folder + "а.txt", b = folder + "б.txt", c = folder + "в.txt";
  ASSERT_TRUE(Base::ReplaceFileContent(a, "A"));
  ASSERT_TRUE(Base::ReplaceFileContent(b, "B"));
  // Renaming a onto the existing b must report NameTaken rather than Failed, and b must keep its
  // own content "B", which the next read confirms.
  EXPECT_EQ(Platform::RenameOutcome::NameTaken, Platform::RenameWithoutReplacing(a, b));
  std::string read;
  ASSERT_TRUE(Base::ReadWholeFile(b, read));
  EXPECT_EQ("B", read);
  // Once a has become c, a second rename of a reports Failed because the source is gone, which is
  // a different outcome from NameTaken.
  EXPECT_EQ(Platform::RenameOutcome::Done, Platform::RenameWithoutReplacing(a, c));
  EXPECT_EQ(Platform::RenameOutcome::Failed, Platform::RenameWithoutReplacing(a, c + ".x"));
  // ReplaceByRename moves c over the existing b, so b now holds the "A" first written to a;
  // RemoveFile then leaves nothing for ReadWholeFile to find.
  EXPECT_TRUE(Platform::ReplaceByRename(c, b));
  ASSERT_TRUE(Base::ReadWholeFile(b, read));
  EXPECT_EQ("A", read);
  EXPECT_TRUE(Platform::RemoveFile(b));
  EXPECT_FALSE(Base::ReadWholeFile(b, read));
}

TEST(FilesWin, NewFileRefusesANameThatExists) {
  TestSupport::TempDir dir;
  const std::string file = Folder(dir, "Вася") + "файл";
  {
    // The inner scope ends the first file before the second TNewFile tries the same name.
    Platform::TNewFile first(file);
    ASSERT_TRUE(first.IsOpen());
    EXPECT_TRUE(first.Write("x"));
    EXPECT_TRUE(first.SyncAndClose());
  }
  // An existing name gives IsOpen false with NameTaken true, while a missing folder gives IsOpen
  // false with NameTaken false; that flag is what separates "already there" from any other
  // failure.
  Platform::TNewFile second(file);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_TRUE(second.NameTaken());
  Platform::TNewFile third(Platform::Utf8Path(dir.Path()) + "/no/such/folder/file");
  EXPECT_FALSE(third.IsOpen());
  EXPECT_FALSE(third.NameTaken());
}

TEST(FilesWin, FolderWritableTest) {
  TestSupport::TempDir dir;
  // An existing folder is writable; a missing one is reported as not writable, and the second
  // check only passes if the call does not create it.
  EXPECT_TRUE(Platform::IsFolderWritable(Folder(dir, "Вася")));
  EXPECT_FALSE(Platform::IsFolderWritable(Platform::Utf8Path(dir.Path()) + "/missing"));
}

TEST(HostInfoWin, FactsOfThisMachine) {
  // ExecutableDir must end in '/', contain no backslash and be the folder holding this test
  // program; the local address list must not include loopback, and when MTRK_EXPECT_LOCAL_IP is
  // set, that address must appear in it.
  EXPECT_EQ("Windows", Platform::SystemName());
  const std::string exeDir = Platform::ExecutableDir();
  ASSERT_FALSE(exeDir.empty());
  EXPECT_EQ('/', exeDir.back());
  EXPECT_EQ(std::string::npos, exeDir.find('\\'));
  EXPECT_TRUE(std::filesystem::exists(Platform::FsPath(exeDir + "platform_win_tests.exe")));
  EXPECT_FALSE(Platform::GetSourceHostName().empty());
  const std::string ips = Platform::GetLocalIPs();
  EXPECT_FALSE(ips.empty());
  EXPECT_EQ(std::string::npos, ips.find("127.0.0.1"));
  const char* expected = std::getenv("MTRK_EXPECT_LOCAL_IP");
  if (expected) {
    EXPECT_NE(std::string::npos, ips.find(expected)) << ips;
  }
}

}  // namespace
