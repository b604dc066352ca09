// The data-folder tidy as it reads the names of the files it finds. Input: file names,
// one per line, made as real files (content: the name) in a folder of this process; a
// name with "/" makes its subfolders. The tidy then runs for the day 2024.03.05.
// A file may leave the folder only as a ".cidr" file or into a day's archive, whole.
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "FuzzSupport.h"
#include "app/TidyDataDir.h"

namespace {

namespace fs = std::filesystem;
fs::path g_dir;

// Names the system can hold, inside the folder: no empty, "." or ".." parts, no NUL.
bool Usable(const std::string& name) {
  if (name.empty() || name.size() > 600 || name.find('\0') != std::string::npos) return false;
  for (const std::string& part : Fuzz::SplitAt(name, "/"))
    if (part.empty() || part == "." || part == ".." || part.size() > 200) return false;
  return true;
}

// Whether some archive in the folder holds an entry of that bare name with that content.
bool Archived(const std::string& bareName, const std::string& content) {
  for (const auto& entry : fs::directory_iterator(g_dir)) {
    if (entry.path().extension() != ".zip" || !entry.is_regular_file()) continue;
    int error = 0;
    zip_t* za = zip_open(entry.path().c_str(), ZIP_RDONLY, &error);
    if (!za) continue;
    bool found = false;
    if (zip_file_t* f = zip_fopen(za, bareName.c_str(), 0)) {
      std::string stored(content.size() + 1, '\0');
      const zip_int64_t n = zip_fread(f, stored.data(), stored.size());
      found = n >= 0 && static_cast<size_t>(n) == content.size() &&
              stored.compare(0, content.size(), content) == 0;
      zip_fclose(f);
    }
    zip_discard(za);
    if (found) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (fs::temp_directory_path() / "mtrk-fuzz-tidy-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  g_dir = dir;
  std::atexit([] { fs::remove_all(g_dir); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::map<fs::path, std::string> made;  // path -> content
  size_t count = 0;
  for (const std::string& name : Fuzz::SplitAt(Fuzz::Text(data, size), "\n")) {
    if (++count > 16) break;
    if (!Usable(name)) continue;
    const fs::path path = g_dir / name;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec || fs::exists(path, ec)) continue;
    std::ofstream out(path, std::ios::binary);
    out << name;
    out.close();
    if (out) made[path] = name;
  }

  App::TidyDataDir(g_dir.string(), "2024.03.05");

  for (const auto& [path, content] : made) {
    if (fs::exists(path)) continue;
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Fuzz::Check(ext == ".cidr" || Archived(path.filename().string(), content),
                "a file left the folder only as a .cidr file or into an archive");
  }

  for (const auto& entry : fs::directory_iterator(g_dir)) fs::remove_all(entry.path());
  return 0;
}
