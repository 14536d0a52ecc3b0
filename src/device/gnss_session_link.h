#pragma once

#include "platform/export.h"

// What a receiver driver tells the GNSS session about its receiver: the
// link was lost, and its message output was suspended or resumed. The
// session installs its sinks; while it does not run there are none.
class SONDREL_API GnssHelperDriverSink {
 public:
  virtual ~GnssHelperDriverSink();
  // The session reconnects the receiver; its answer is the driver's.
  virtual bool OnLinkLost() = 0;
  virtual void MarkPending() = 0;
  virtual void ClearSecondPending() = 0;
  virtual void OnOutputResumed() = 0;
};

namespace GnssHelper {

// The driver sink of receiver 0 (the current one) or 1 (the receiver of
// device type 10); null while no session is installed.
SONDREL_API GnssHelperDriverSink* GetDriverSink(int receiverIndex);
// Installs (or with null removes) the session's sinks. The caller keeps
// them alive until it removes them and no driver runs.
SONDREL_API void SetDriverSinks(GnssHelperDriverSink* first, GnssHelperDriverSink* second);

}  // namespace GnssHelper
