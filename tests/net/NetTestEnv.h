#pragma once
// Restores the process-wide settings that network tests point at their own servers.
#include <gtest/gtest.h>

#include "app/RunOptions.h"
#include "app/Services.h"

namespace NetTest {

class SettingsGuard {
 public:
  SettingsGuard() : m_services(App::Services()), m_options(App::RunOptions()) {}
  ~SettingsGuard() {
    App::Services() = m_services;
    App::RunOptions() = m_options;
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  App::ServiceSettings m_services;
  App::RunOptionsT m_options;
};

}  // namespace NetTest
