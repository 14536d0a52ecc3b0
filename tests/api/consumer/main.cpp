// Uses the installed library as an application would: start-up, a model,
// a solution-type name, a message identifier and the NMEA output generator.
#include <cstdio>
#include <cstring>

#include "api/dev_api.h"
#include "api/version.h"
#include "device/app_messages.h"
#include "gnss/nmea_output.h"

int main() {
  if (!DevApi::Startup()) return 1;
  if (DevApi::GetCurrentReceiver(0) == nullptr || !DevApi::IsReceiverCreated(0)) return 2;
  DevApi::ReleaseReceivers(true);
  if (DevApi::GetSolutionTypeName(4) != L"Phase Diff Fixed") return 3;
  if (WM_APP_5132 != 0x8000 + 5132) return 4;
  // The library it runs with is the one whose headers it was built with.
  if (std::strcmp(sondrel::Version(), SONDREL_VERSION_STRING) != 0) return 5;
  if (sondrel::VersionNumber() != SONDREL_VERSION_NUMBER) return 6;
  CVrnStringA gga;
  CreateNmeaGenerator()->FormatLocalGGA(gga, 12, 34, 56, 780, 1234.5, 678.25, 10.0, 'M');
  if (gga != "$GPGGA,123456.78,1234.50,N,678.25,E,1,05,1.0,10.00,M,0.0,M,0.0,0001*71\r\n") return 7;
  DevApi::Cleanup();
  std::printf("sondrel consumer ok\n");
  return 0;
}
