#pragma once

namespace testsupport {

// Moves the process into a network namespace of its own with only the
// loopback interface, up (as `unshare -rn` and `ip link set lo up` do), so
// that tests may bind fixed ports and send broadcasts that reach nothing
// beyond the process. Call it before the first thread starts; later calls
// give the first call's answer. false when the system does not allow it:
// the process then stays on the host's network.
bool EnterPrivateNetwork();

// True once EnterPrivateNetwork succeeded.
bool InPrivateNetwork();

}  // namespace testsupport
