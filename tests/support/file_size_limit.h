#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace testsupport {

// Runs the body in a child process whose files may grow to `limit` bytes at
// most. SIGXFSZ is ignored there, so a write past the limit fails with EFBIG
// instead of ending the child. The body's report comes back through a pipe;
// a child that ends without one gives "child ended without a report".
std::string RunUnderFileSizeLimit(std::size_t limit, const std::function<std::string()>& body);

}  // namespace testsupport
