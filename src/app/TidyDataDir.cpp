#include "app/TidyDataDir.h"

#include <zip.h>

#include <cstdio>
#include <map>
#include <memory>

#include "base/Text.h"
#include "platform/Files.h"

namespace App {

namespace {

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The extension from the last dot of a name, dot included, ASCII lowered.
std::string ExtensionOf(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : Base::AsciiLower(name.substr(dot));
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         Base::AsciiLower(text.substr(0, prefix.size())) == Base::AsciiLower(prefix);
}

bool DigitsAt(const std::string& text, size_t pos, size_t count) {
  for (size_t i = pos; i < pos + count; ++i)
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The "YYYY.MM.DD" of a result file "MTR-Result-YYYY.MM.DD HH.MM.SS.txt", or of one
// that took a numbered name "MTR-Result-YYYY.MM.DD HH.MM.SS-N.txt" because another copy of
// the program wrote its file in the same second; empty for any other name.
std::string ResultFileDatePart(const std::string& name) {
  static const std::string prefix = "MTR-Result-";
  static const std::string suffix = ".txt";
  // "YYYY.MM.DD HH.MM.SS"
  static constexpr size_t stampLength = 19;
  static constexpr size_t maxNumberDigits = 4;
  const size_t plainLength = prefix.size() + stampLength + suffix.size();
  if (name.size() < plainLength) return {};
  if (!StartsWithNoCase(name, prefix) || ExtensionOf(name) != suffix) return {};
  if (name.size() > plainLength) {
    const size_t dash = prefix.size() + stampLength;
    const size_t digits = name.size() - plainLength - 1;
    if (name[dash] != '-' || digits == 0 || digits > maxNumberDigits ||
        !DigitsAt(name, dash + 1, digits))
      return {};
  }
  const std::string stamp = name.substr(prefix.size(), stampLength);
  const bool shaped = DigitsAt(stamp, 0, 4) && stamp[4] == '.' && DigitsAt(stamp, 5, 2) &&
                      stamp[7] == '.' && DigitsAt(stamp, 8, 2) && stamp[10] == ' ' &&
                      DigitsAt(stamp, 11, 2) && stamp[13] == '.' && DigitsAt(stamp, 14, 2) &&
                      stamp[16] == '.' && DigitsAt(stamp, 17, 2);
  return shaped ? stamp.substr(0, 10) : std::string();
}

struct ZipCloser {
  void operator()(zip_t* za) const {
    if (za) zip_discard(za);
  }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

std::string ArchiveFailureLine(const std::string& archive, const std::string& reason) {
  return "Не удалось записать архив " + archive + " (" + reason +
         "), файлы результатов оставлены в папке данных";
}

// Adds the files to the archive (created when missing), an entry of the same name
// being replaced only by a newer file. True once the archive is written and closed;
// on any failure the archive on disk is left as it was and reason says why.
bool AddToArchive(const std::string& archive, const std::vector<std::string>& files,
                  std::string& reason) {
  int error = 0;
  ZipHandle za(zip_open(archive.c_str(), ZIP_CREATE, &error));
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    reason = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return false;
  }
  for (const auto& path : files) {
    const std::string name = path.substr(path.rfind('/') + 1);
    int64_t modified = 0;
    if (!Platform::ModifiedTime(path, modified)) {
      reason = name + ": не удаётся прочитать файл";
      return false;
    }
    const zip_int64_t index = zip_name_locate(za.get(), name.c_str(), 0);
    if (index >= 0) {
      zip_stat_t zs;
      zip_stat_init(&zs);
      // Stored times are local and kept at 2-second steps: a file counts as newer only
      // when it is at least one step ahead of its entry.
      if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(index), 0, &zs) == 0 &&
          (zs.valid & ZIP_STAT_MTIME) && modified - zs.mtime < 2)
        continue;
    }
    zip_source_t* source = zip_source_file(za.get(), path.c_str(), 0, 0);
    if (!source) {
      reason = name + ": " + zip_strerror(za.get());
      return false;
    }
    const bool added = index >= 0
                           ? zip_file_replace(za.get(), static_cast<zip_uint64_t>(index), source,
                                              ZIP_FL_ENC_UTF_8) == 0
                           : zip_file_add(za.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) >= 0;
    if (!added) {
      zip_source_free(source);
      reason = name + ": " + zip_strerror(za.get());
      return false;
    }
  }
  // The archive is written to a temporary file beside it and renamed over it only when
  // everything was read; errors of the sources surface here.
  if (zip_close(za.get()) != 0) {
    reason = zip_strerror(za.get());
    return false;  // the handle's deleter discards the changes
  }
  za.release();
  return true;
}

}  // namespace

void ListFilesByExt(const std::string& folder, const std::string& ext,
                    std::vector<std::string>& list) {
  const std::string dir = WithSeparator(folder);
  std::vector<Platform::FolderEntry> entries;
  if (!Platform::ListFolder(dir, entries)) return;
  std::vector<std::string> subfolders;
  for (const auto& entry : entries) {
    const std::string& name = entry.Name;
    // Dot-names are hidden.
    if (name.empty() || name[0] == '.') continue;
    if (entry.IsFolder) {
      subfolders.push_back(dir + name);
    } else if (ext.empty() || ExtensionOf(name) == ext) {
      list.push_back(dir + name);
    }
  }
  for (const auto& sub : subfolders) ListFilesByExt(sub, ext, list);
}

std::vector<std::string> TidyDataDir(const std::string& dataDir, const std::string& todayDatePart) {
  const std::string dir = WithSeparator(dataDir);
  std::vector<std::string> lines;

  std::vector<std::string> cidr;
  ListFilesByExt(dir, ".cidr", cidr);
  for (const auto& path : cidr) Platform::RemoveFile(path);

  // Only result files lying directly in the folder are archived; any other text file
  // (a user's note, a file in a subfolder) is left alone.
  std::vector<std::string> texts;
  ListFilesByExt(dir, ".txt", texts);
  std::map<std::string, std::vector<std::string>> byDay;  // days in date order
  for (const auto& path : texts) {
    const std::string name = path.substr(dir.size());
    if (name.find('/') != std::string::npos) continue;
    const std::string day = ResultFileDatePart(name);
    if (day.empty() || day == todayDatePart) continue;
    byDay[day].push_back(path);
  }

  for (const auto& [day, files] : byDay) {
    const std::string archive = dir + day + ".zip";
    std::string reason;
    if (!AddToArchive(archive, files, reason)) {
      lines.push_back(ArchiveFailureLine(archive, reason));
      continue;
    }
    for (const auto& path : files) Platform::RemoveFile(path);
  }
  return lines;
}

}  // namespace App
