#pragma once

#include <utility>

#include "platform/app_settings.h"

namespace testsupport {

// The application's device settings as the edit leaves them, for the life
// of the object; the settings before are put back after.
class ScopedDeviceSettings {
 public:
  template <class Edit>
  explicit ScopedDeviceSettings(Edit&& edit) : saved_(qfutils::GetDeviceSettings()) {
    qfutils::DeviceSettings changed = saved_;
    std::forward<Edit>(edit)(changed);
    platform::SetDeviceSettings(changed);
  }
  ~ScopedDeviceSettings() { platform::SetDeviceSettings(saved_); }
  ScopedDeviceSettings(const ScopedDeviceSettings&) = delete;
  ScopedDeviceSettings& operator=(const ScopedDeviceSettings&) = delete;

 private:
  qfutils::DeviceSettings saved_;
};

}  // namespace testsupport
