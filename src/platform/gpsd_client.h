#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/export.h"

// A client of the system's location daemon (gpsd) over its client library:
// a connection that streams the daemon's JSON reports, read one at a time.
// Unknown values stay NaN here; the caller decides what to make of them.
namespace platform {

struct GpsdSatellite {
  int prn = 0;
  double elevation = 0.0;  // degrees
  double azimuth = 0.0;    // degrees
  double snr = 0.0;        // dB-Hz
  bool used = false;
};

// The daemon's view after a report: the fix as it stands and the last sky.
struct GpsdView {
  int mode = 0;    // 0 not seen, 1 no fix, 2 two-dimensional, 3 three-dimensional
  int status = 0;  // the daemon's fix status codes, 0 to 9
  double latitude = 0.0;
  double longitude = 0.0;
  double heightAboveEllipsoid = 0.0;  // m
  double horizontalError = 0.0;       // m
  double verticalError = 0.0;         // m
  double speed = 0.0;                 // m/s
  double track = 0.0;                 // degrees true
  double pdop = 0.0;
  double hdop = 0.0;
  double vdop = 0.0;
  std::vector<GpsdSatellite> sky;
};

enum class GpsdRead {
  kNothing,  // no report within the wait
  kFix,      // a position report (TPV)
  kSky,      // a satellite report (SKY)
  kOther,    // a report of another kind
  kUnknown,  // a line that is no report the library knows
  kLost,     // the connection failed
};

class SONDREL_API GpsdClient {
 public:
  GpsdClient();
  ~GpsdClient();
  GpsdClient(const GpsdClient&) = delete;
  GpsdClient& operator=(const GpsdClient&) = delete;

  // Connects and asks for the JSON stream; false when either fails.
  bool Open(const std::string& host, const std::string& port);
  void Close();
  bool IsOpen() const;
  // Waits up to waitMs for a report and reads it into the view.
  GpsdRead Read(int waitMs, GpsdView& view);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
