/*
 * Forwards tilt computations to a replaceable process-wide function, guarded by one mutex, and
 * gives a neutral result while none is set.
 */
#include "platform/phase_center.h"

#include <mutex>
#include <utility>

namespace phasectr {
namespace {

struct HookState {
  std::mutex lock;
  TiltTermsFunction function;
};

// Never destroyed: a thread left running may compute while the process exits.
HookState& State() {
  static HookState& state = *new HookState;
  return state;
}

// Returns a copy, so the lock is already released when the function runs: a slow computation holds
// up no other thread, and it may call SetTiltTermsFunction without deadlock.
TiltTermsFunction Installed() {
  HookState& s = State();
  std::scoped_lock guard(s.lock);
  return s.function;
}

}  // namespace

void ComputeTiltTerms(const AntennaRecord* antenna, const TiltPoint& position, TiltPoint& corrected,
                      const TiltAngles& angles, double& a, double& b) {
  if (const TiltTermsFunction function = Installed()) {
    function(antenna, position, corrected, angles, a, b);
    return;
  }
  corrected = position;
  a = 0.0;
  b = 0.0;
}

void SetTiltTermsFunction(TiltTermsFunction function) {
  HookState& s = State();
  std::scoped_lock guard(s.lock);
  s.function = std::move(function);
}

}  // namespace phasectr
