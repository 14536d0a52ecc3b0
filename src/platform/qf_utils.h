#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

// The product library's small answers: its folders and the yes/no and code
// queries the drivers ask it. The timers, the message window and the
// scanner's service messages have headers of their own (callback_timers.h,
// message_window.h, service_message.h); the trace switch is in trace.h and
// the settings block in app_settings.h. The number after a name is the
// library's ordinal.
namespace qfutils {

// 569 is GetAppFolder (data_folder.h): the data folder itself.
// 127. The folder of the application's data files: the data folder.
SONDREL_API std::wstring GetDataFolder();
// 445. The folder of the simulators' installed files: "/sim" in the data folder.
SONDREL_API std::wstring GetSimulatorFolder();

// 514. The host's mode code: the one the connection probe reads
// (GetConnectionProbeCode, set in the controller profile); default 0.
SONDREL_API int GetMeasurementModeCode();

// 619. Whether the demo's reference-station message takes its second body
// form; default no.
SONDREL_API bool UsesReferenceText();

// The version block a remote-control unit reports.
struct RemoteUnitVersion {
  std::int32_t model = 0;
  double version = 0.0;
  std::uint8_t letter = 0;
};
// 701. Whether the unit is of the newer generation (the 'I' flag, two 'O'
// values): a unit that reported a model and whose version number is at
// least the configured first version of that generation. A block that
// reported nothing answers no.
SONDREL_API bool IsNewRemoteUnitGeneration(const RemoteUnitVersion& version);

}  // namespace qfutils

namespace platform {

// The answers above that the host chooses; read under a lock by any thread.
struct ProductAnswers {
  bool referenceText = false;               // UsesReferenceText
  double firstNewRemoteUnitVersion = 2.0;   // IsNewRemoteUnitGeneration
};
SONDREL_API ProductAnswers GetProductAnswers();
SONDREL_API void SetProductAnswers(const ProductAnswers& answers);

}  // namespace platform
