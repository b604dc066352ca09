/*
 * Builds folders in a temporary directory and checks ListFilesByExt and TidyDataDir on them.
 * TidyDataDir moves result files dated before the given day into one zip archive per day, named
 * like 2020.01.02.zip, and removes the files once they are archived. The helpers read back every
 * archive entry, age files by their modification time and list all that is left, so each test
 * compares the whole folder afterwards. For each archive TidyDataDir cannot write, it returns a
 * line and leaves that day's files in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "app/TidyDataDir.h"
#include "support/TempDir.h"

using namespace App;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// The day passed as today, in the same form as the dates in the file names; files of this date
// stay untouched.
const std::string kToday = "2024.06.01";

// name -> content of every entry of an archive; empty when it cannot be opened.
std::map<std::string, std::string> ZipEntries(const fs::path& archive) {
  std::map<std::string, std::string> entries;
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (!za) return entries;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // The buffer is sized from the entry's stat before reading, so an entry that cannot be opened
    // stays as that many zero bytes.
    std::string content(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (f) {
      zip_fread(f, content.data(), st.size);
      zip_fclose(f);
    }
    entries[st.name] = content;
  }
  // The archive was opened read-only, and zip_discard closes it without writing anything back.
  zip_discard(za);
  return entries;
}

void SetMTime(const fs::path& path, std::chrono::seconds offsetFromNow) {
  // The time is set relative to now, so -3600 makes a file an hour old.
  fs::last_write_time(path, fs::file_time_type::clock::now() + offsetFromNow);
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> FilesUnder(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  return Sorted(out);
}

}  // namespace

TEST(ListFilesByExt, SkipsHiddenEntriesAndComparesLoweredExtension) {
  TempDir dir;
  const fs::path d = dir.Path();
  WriteFile(d / "a.cidr", "");
  WriteFile(d / "B.CIDR", "");
  WriteFile(d / "c.cidr.bak", "");
  WriteFile(d / "cidr", "");
  WriteFile(d / ".hidden.cidr", "");
  WriteFile(d / "sub" / "deep" / "d.cidr", "");
  WriteFile(d / ".hiddensub" / "e.cidr", "");

  std::vector<std::string> list = {"kept"};
  // Only visible .cidr files count, found at any depth and matched without regard to case. So
  // B.CIDR counts, but c.cidr.bak and a file named just cidr do not. Hidden files and anything
  // under a hidden folder are skipped, and the paths are appended after what the list already
  // holds.
  ListFilesByExt(d.string(), ".cidr", list);  // no trailing separator
  const std::string base = d.string() + "/";
  EXPECT_EQ(Sorted(list),
            Sorted({"kept", base + "a.cidr", base + "B.CIDR", base + "sub/deep/d.cidr"}));

  std::vector<std::string> all;
  // An empty extension matches every visible file, five in all: a.cidr, B.CIDR, c.cidr.bak, cidr
  // and sub/deep/d.cidr.
  ListFilesByExt(base, "", all);
  EXPECT_EQ(all.size(), 5u);  // every visible file, whatever its extension
}

TEST(TidyDataDir, PreparedFolder) {
  TempDir dir;
  const fs::path d = dir.Path();
  const std::string today = "MTR-Result-2024.06.01 08.00.00.txt";
  const std::string jan2a = "MTR-Result-2020.01.02 09.15.00.txt";
  const std::string jan2b = "MTR-Result-2020.01.02 21.40.59.txt";
  const std::string jan3 = "MTR-Result-2020.01.03 10.00.00.txt";
  const std::string jan4 = "MTR-Result-2020.01.04 10.00.00.txt";
  WriteFile(d / today, "today");
  WriteFile(d / jan2a, "first run\r\n");
  WriteFile(d / jan2b, "second run\r\n");
  WriteFile(d / jan3, "kept beside a damaged archive");
  WriteFile(d / "2020.01.03.zip", "this is not a zip archive at all, just bytes");
  WriteFile(d / jan4, "kept: the archive's name is taken by a folder");
  fs::create_directory(d / "2020.01.04.zip");
  WriteFile(d / "1.2.3.0.cidr", "");
  WriteFile(d / ".hidden.cidr", "");
  WriteFile(d / "cache" / "x.cidr", "");
  WriteFile(d / ".cache" / "y.cidr", "");
  WriteFile(d / "notes.txt", "a user's note");
  // A second copy of the program that finished in the same second took a numbered name.
  const std::string jan2c = "MTR-Result-2020.01.02 21.40.59-2.txt";
  WriteFile(d / jan2c, "other copy\r\n");
  WriteFile(d / "MTR-Result-2020.01.02 09.15.00 copy.txt", "not a result file name");
  WriteFile(d / "MTR-Result-2020.01.02 09.15.00-.txt", "not a result file name");
  WriteFile(d / "MTR-Result-2020.01.02 09.15.00-x.txt", "not a result file name");
  WriteFile(d / "old" / jan2a, "a result-named file in a subfolder");
  WriteFile(d / "host.md5", "marker");

  // Result files dated before kToday are archived by day, and visible .cidr files at any depth are
  // removed. Other files, hidden entries and result-named files in subfolders stay.
  const auto lines = TidyDataDir(dir.Dir(), kToday);

  // The three files of Jan 2, the numbered copy among them, are gone into their archive. Names
  // with other suffixes, today's file and the emptied cache/ remain. jan3 and jan4 stay because
  // their archives could not be written.
  EXPECT_EQ(FilesUnder(d),
            Sorted({".cache/", ".cache/y.cidr", ".hidden.cidr", "2020.01.02.zip", "2020.01.03.zip",
                    "2020.01.04.zip/", "MTR-Result-2020.01.02 09.15.00 copy.txt",
                    "MTR-Result-2020.01.02 09.15.00-.txt", "MTR-Result-2020.01.02 09.15.00-x.txt",
                    jan3, jan4, today,
                    "cache/", "host.md5", "notes.txt", "old/", "old/" + jan2a}));
  // Entries keep the plain file names and the exact bytes, CR LF included.
  EXPECT_EQ(
      ZipEntries(d / "2020.01.02.zip"),
      (std::map<std::string, std::string>{
          {jan2a, "first run\r\n"}, {jan2b, "second run\r\n"}, {jan2c, "other copy\r\n"}}));
  // The damaged file standing in the archive's place is left byte for byte.
  EXPECT_EQ(ReadFile(d / "2020.01.03.zip"), "this is not a zip archive at all, just bytes");
  ASSERT_EQ(lines.size(), 2u);  // one line per archive that could not be written, in date order
  EXPECT_NE(lines[0].find("2020.01.03.zip"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("2020.01.04.zip"), std::string::npos) << lines[1];
  for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(TidyDataDir, ExtendsAnArchiveAndReplacesOnlyByANewerFile) {
  TempDir dir;
  const fs::path d = dir.Path();
  const std::string a = "MTR-Result-2020.01.02 09.00.00.txt";
  const std::string b = "MTR-Result-2020.01.02 10.00.00.txt";
  const std::string c = "MTR-Result-2020.01.02 11.00.00.txt";
  WriteFile(d / a, "a, first");
  WriteFile(d / b, "b, first");
  // Both files are aged an hour, so the rewrite of a below is newer than its archived entry.
  SetMTime(d / a, std::chrono::seconds(-3600));
  SetMTime(d / b, std::chrono::seconds(-3600));
  // The first pass reports nothing and creates the archive holding a and b.
  EXPECT_TRUE(TidyDataDir(dir.Dir(), kToday).empty());
  struct stat before {};
  ASSERT_EQ(stat((d / "2020.01.02.zip").c_str(), &before), 0);

  WriteFile(d / a, "a, newer");  // written now: an hour newer than its entry
  WriteFile(d / b, "b, older");
  // b now has other content but is dated two hours back, older than its entry, so the entry keeps
  // the first content. c is new and is added.
  SetMTime(d / b, std::chrono::seconds(-7200));
  WriteFile(d / c, "c");
  EXPECT_TRUE(TidyDataDir(dir.Dir(), kToday).empty());

  // The archive was written whole under another name and renamed over the old one.
  struct stat after {};
  ASSERT_EQ(stat((d / "2020.01.02.zip").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(ZipEntries(d / "2020.01.02.zip"),
            (std::map<std::string, std::string>{{a, "a, newer"}, {b, "b, first"}, {c, "c"}}));
  // All three files leave the folder, b included, even though its entry was not replaced.
  EXPECT_EQ(FilesUnder(d), (std::vector<std::string>{"2020.01.02.zip"}));
}

TEST(TidyDataDir, ReadErrorAtCloseKeepsTheFilesAndTheOldArchive) {
  TempDir dir;
  const fs::path d = dir.Path();
  const std::string a = "MTR-Result-2020.01.05 09.00.00.txt";
  WriteFile(d / a, "archived earlier");
  ASSERT_TRUE(TidyDataDir(dir.Dir(), kToday).empty());
  // The first pass leaves an archive whose bytes must survive the failed pass below.
  const std::string archiveBefore = ReadFile(d / "2020.01.05.zip");

  // A name that passes the listing and opens, but whose reading fails while the
  // archive is being written: a link to a folder.
  const std::string good = "MTR-Result-2020.01.05 10.00.00.txt";
  const std::string bad = "MTR-Result-2020.01.05 11.00.00.txt";
  WriteFile(d / good, "second run");
  // The link target lies beside the temporary folder rather than in it, so the listing never sees
  // it.
  fs::create_directory(dir.Path().parent_path() / (d.filename().string() + "-target"));
  const fs::path linkTarget = dir.Path().parent_path() / (d.filename().string() + "-target");
  fs::create_directory_symlink(linkTarget, d / bad);

  // Through the link, bad opens as a folder and its reading fails while the day's archive is
  // written, so the whole day fails.
  const auto lines = TidyDataDir(dir.Dir(), kToday);
  // The target lies outside the temporary folder and is removed by hand.
  fs::remove(linkTarget);

  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("2020.01.05.zip"), std::string::npos);
  // The old archive stays as it was, and good is kept although it could be read.
  EXPECT_EQ(ReadFile(d / "2020.01.05.zip"), archiveBefore);
  EXPECT_EQ(ReadFile(d / good), "second run");
  // No temporary archive is left beside the real one.
  EXPECT_EQ(FilesUnder(d), Sorted({"2020.01.05.zip", bad, good}));
}

TEST(TidyDataDir, NothingToDoInAMissingFolder) {
  // A folder that does not exist yields no lines rather than an error.
  EXPECT_TRUE(TidyDataDir("/nonexistent/mtrk/data/", kToday).empty());
}
