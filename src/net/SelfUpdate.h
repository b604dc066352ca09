#pragma once
#include <string>

#include "net/HttpDownloader.h"
#include "net/ServiceSettings.h"

namespace Net {

// What the update check needs of the window.
class IUpdateHost {
 public:
  virtual ~IUpdateHost() = default;
  virtual void SetUpdateButtonEnabled(bool enabled) = 0;
  virtual void ShowConsolePage() = 0;
  virtual void AppendLine(const std::string& entry) = 0;
  // Modal Yes/No question with the question icon; true for Yes.
  virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
  virtual void SetStepProgressPosition(int position) = 0;
  virtual IProgress* Progress() = 0;
  // Ends the program with the code (tests record it instead).
  virtual void ExitProcess(int code) = 0;
};

// Whether someone is there to answer. The check before an unattended cycle run asks
// nothing and downloads nothing: it says that the update button installs the new version.
enum class UpdateCheck { Interactive, Unattended };

// What the update check goes by: the program's own version and folders, and the
// update server and publisher's key of the service settings.
struct UpdateSettings {
  std::string AppVersion;
  std::string ExeDir;       // the copy to update, with a trailing separator
  std::string DownloadDir;  // where the installer is downloaded to
  ServiceSettings Services;
};

// The whole update check of the update button and of the first showing of the window.
void RunSelfUpdate(IUpdateHost& host, const UpdateSettings& settings,
                   UpdateCheck check = UpdateCheck::Interactive);

struct VersionFile {
  std::string version;
  std::string urlInstall;
  std::string urlPortable;
};
VersionFile ParseVersionFile(const std::string& text);
// The last dot-separated component, trimmed, as a decimal integer; 0 when it is not one.
int BuildNumber(const std::string& version);

}  // namespace Net
