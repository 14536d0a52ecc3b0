#pragma once

// A step run once in full and then once per line with that line refused:
// the refused line is the last one tried, and what went out before it is
// the full run's beginning.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>

#include "config_steps_kit.h"

namespace cfgkit {

using StepRun = std::function<void(Rig&)>;

// The lines of the full run; `ignored` lists the 1-based lines whose refusal
// the step does not look at.
inline Lines ExpectEndsAtEachRefusal(const std::string& name, const StepRun& run,
                                     std::initializer_list<std::size_t> ignored = {}) {
  Rig full;
  run(full);
  const Lines all = full.lines();
  EXPECT_FALSE(all.empty()) << name;
  for (std::size_t k = 1; k <= all.size(); ++k) {
    Rig rig;
    rig.port->refuseWrite(static_cast<int>(k), vrn::comm::vrn_ports::IPort::PortError);
    run(rig);
    const bool goesOn = std::find(ignored.begin(), ignored.end(), k) != ignored.end();
    if (goesOn) {
      EXPECT_EQ(rig.tried(), all.size()) << name << ", line " << k << " refused";
      continue;
    }
    EXPECT_EQ(rig.tried(), k) << name << ", line " << k << " refused";
    EXPECT_EQ(rig.lines(), Lines(all.begin(), all.begin() + static_cast<long>(k - 1)))
        << name << ", line " << k << " refused";
  }
  return all;
}

}  // namespace cfgkit
