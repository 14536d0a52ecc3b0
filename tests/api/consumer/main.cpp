// Uses the installed library as an application would: start-up, a model,
// a solution-type name and a message identifier.
#include <cstdio>

#include <cstring>

#include "api/dev_api.h"
#include "api/version.h"
#include "device/app_messages.h"

int main() {
  if (!DevApi::Startup()) return 1;
  if (DevApi::GetCurrentReceiver(0) == nullptr || !DevApi::IsReceiverCreated(0)) return 2;
  DevApi::ReleaseReceivers(true);
  if (DevApi::GetSolutionTypeName(4) != L"Phase Diff Fixed") return 3;
  if (WM_APP_5132 != 0x8000 + 5132) return 4;
  // The library it runs with is the one whose headers it was built with.
  if (std::strcmp(sondrel::Version(), SONDREL_VERSION_STRING) != 0) return 5;
  if (sondrel::VersionNumber() != SONDREL_VERSION_NUMBER) return 6;
  DevApi::Cleanup();
  std::printf("sondrel consumer ok\n");
  return 0;
}
