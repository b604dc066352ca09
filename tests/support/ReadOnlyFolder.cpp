/*
 * Applies and undoes the restriction from ReadOnlyFolder.h: as root by chattr through the shell,
 * otherwise by removing write bits; m_immutable tells the destructor which way to undo.
 */
#include "support/ReadOnlyFolder.h"

#include <unistd.h>

#include "support/Shell.h"

namespace TestSupport {

namespace fs = std::filesystem;

ReadOnlyFolder::ReadOnlyFolder(const fs::path& folder) : m_folder(folder) {
  if (geteuid() == 0) {
    const auto r = RunShell("chattr +i " + ShellQuote(folder.string()) + " 2>&1");
    // m_immutable is set only when chattr succeeded, so the destructor never runs chattr -i on a
    // folder it left unchanged.
    m_immutable = m_ok = r.status == 0;
    if (!m_ok) m_why = "chattr +i failed on this file system: " + r.text;
  } else {
    std::error_code ec;
    fs::permissions(folder,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
    m_ok = !ec;
    if (!m_ok) m_why = "could not take the write bits: " + ec.message();
  }
}

ReadOnlyFolder::~ReadOnlyFolder() {
  if (m_immutable) {
    RunShell("chattr -i " + ShellQuote(m_folder.string()));
  } else {
    std::error_code ec;
    fs::permissions(m_folder, fs::perms::owner_write, fs::perm_options::add, ec);
  }
}

}  // namespace TestSupport
