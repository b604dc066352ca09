#include "net/SelfUpdate.h"


#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>

#include "base/Text.h"
#include "net/Http.h"
#include "platform/Files.h"
#include "platform/Launch.h"

namespace Net {

namespace {

// Tells the installer the folder of the copy that runs now (see packaging/install.sh).
constexpr const char* kUpdateDirVariable = "MTRKORVANE_UPDATE_DIR";

// "?" and 16 letters drawn at random, so that no cache on the way answers with an old copy.
std::string CacheBreaker() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const auto now =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::uint32_t entropy = 0;
  try {
    entropy = std::random_device()();
  } catch (...) {
    // The clock alone still makes every query different.
  }
  std::seed_seq seed{static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32),
                     entropy};
  std::mt19937 generator(seed);
  std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
  std::string query = "?";
  for (int i = 0; i < 16; ++i) query += letters[pick(generator)];
  return query;
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// Fetches the installer's detached signature (published beside it as name + ".sig")
// and checks the installer against the publisher's key. No key, no signature or a
// signature that does not match all fail.
bool IsGenuineInstaller(const std::string& installerUrl, const std::string& installerPath,
                        const std::string& publicKey) {
  const std::string key = Base::Trim(publicKey);
  if (key.empty()) return false;
  const std::string signaturePath = installerPath + ".sig";
  THttpDownloader downloader;
  bool genuine =
      downloader.Download(installerUrl + ".sig" + CacheBreaker(), signaturePath, nullptr) &&
      Platform::VerifyDetachedSignature(installerPath, signaturePath, key);
  Platform::RemoveFile(signaturePath);
  return genuine;
}

// Downloads, checks and starts the installer. True when it was started and the program
// has been told to end; false when any step failed and the check goes on.
bool DownloadAndStart(IUpdateHost& host, const VersionFile& info, const UpdateSettings& options) {
  host.AppendLine("Загрузка новой версии Install " + info.version);
  host.SetStepProgressPosition(0);
  const std::string name = FileNameFromUrl(info.urlInstall);
  const std::string path = options.DownloadDir + name;
  bool downloaded = false;
  if (IsPlainFileName(name)) {
    // The folder is made at start-up; it may have been removed since.
    std::error_code ec;
    std::filesystem::create_directories(Platform::FsPath(options.DownloadDir), ec);
    THttpDownloader downloader;
    downloaded = downloader.Download(info.urlInstall + CacheBreaker(), path, host.Progress());
  }
  host.SetStepProgressPosition(0);
  if (!downloaded) {
    host.AppendLine("Ошибка загрузки");
    return false;
  }
  host.AppendLine("Загрузка завершена\r\n" + path);
  host.AppendLine("");

  if (!IsGenuineInstaller(info.urlInstall, path, options.Services.UpdatePublicKey)) {
    Platform::RemoveFile(path);
    host.AppendLine("Ошибка загрузки");
    return false;
  }
  // The installer replaces this very copy, so it must be able to write beside it; told
  // here, the user keeps a working program and sees why nothing changed.
  if (!Platform::IsFolderWritable(options.ExeDir)) {
    host.AppendLine("Папка программы недоступна для записи: " + options.ExeDir);
    return false;
  }
  // The installer learns from the environment which folder to update; it then starts
  // the new build there by itself.
  if (!Platform::MakeExecutable(path) ||
      !Platform::LaunchDetached(path, {{kUpdateDirVariable, options.ExeDir}})) {
    host.AppendLine("Не удалось запустить " + path);
    return false;
  }
  host.ExitProcess(0);
  return true;
}

}  // namespace

VersionFile ParseVersionFile(const std::string& text) {
  VersionFile info;
  std::string_view body = text;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  for (const auto& line : Base::SplitLines(body)) {
    if (line.find(':') == std::string::npos) continue;
    const std::string key = Base::Trim(Base::TextBefore(line, ":"));
    const std::string value = Base::Trim(Base::TextAfter(line, ":"));
    if (key == "version")
      info.version = value;
    else if (key == "url-install")
      info.urlInstall = value;
    else if (key == "url-portable")
      info.urlPortable = value;
  }
  return info;
}

int BuildNumber(const std::string& version) {
  const auto dot = version.rfind('.');
  const std::string last = Base::Trim(dot == std::string::npos ? version : version.substr(dot + 1));
  size_t i = 0;
  bool negative = false;
  if (i < last.size() && (last[i] == '+' || last[i] == '-')) negative = last[i++] == '-';
  if (i == last.size()) return 0;
  long long value = 0;
  for (; i < last.size(); ++i) {
    if (last[i] < '0' || last[i] > '9') return 0;
    value = value * 10 + (last[i] - '0');
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return 0;
  return static_cast<int>(value);
}

void RunSelfUpdate(IUpdateHost& host, const UpdateSettings& settings, UpdateCheck check) {
  host.SetUpdateButtonEnabled(false);
  VersionFile info;
  host.ShowConsolePage();
  host.AppendLine("Запуск проверки наличия новой версии");

  const std::string text = HttpGetText(settings.Services.UpdateInfoURL);
  const auto lines = Base::SplitLines(text);
  if (text != "Error" && !lines.empty()) info = ParseVersionFile(text);
  // A file with lines but no version in it is no answer we can act on.
  if (text == "Error" || (!lines.empty() && info.version.empty())) {
    host.AppendLine("Сервер недоступен. Обновление невозможно");
    return;
  }

  const int ownBuild = BuildNumber(settings.AppVersion);
  const int serverBuild = BuildNumber(info.version);
  if (ownBuild >= serverBuild) {
    host.AppendLine("Актуальная версия. Обновление не требуется");
  } else {
    if (!info.urlInstall.empty())
      host.AppendLine("На сервере обнаружена новая версия Install  : " + info.version);
    if (!info.urlPortable.empty())
      host.AppendLine("На сервере обнаружена новая версия Portable : " + info.urlPortable);
    if (!info.urlInstall.empty() && check == UpdateCheck::Unattended) {
      host.AppendLine("Новую версию можно установить кнопкой \"Проверить обновление\"");
    } else if (!info.urlInstall.empty()) {
      const bool yes = host.AskYesNo("Требуется подтверждение",
                                     "ВНИМАНИЕ!\r\nНа сервере обнаружена новая версия Install  : " +
                                         info.version + "\r\nЗагрузить новую версию?");
      if (!yes) {
        host.AppendLine("Отмена загрузки новой версии");
      } else if (DownloadAndStart(host, info, settings)) {
        return;  // the installer runs; nothing more is written
      }
    }
  }
  host.AppendLine("");
  host.SetUpdateButtonEnabled(true);
}

}  // namespace Net
