#pragma once

#include <gtest/gtest.h>

#include "runtime/exceptions.h"

namespace testsupport {

// Runs f, which must throw a CWinException; returns it.
template <typename F>
aux_std::CWinException Thrown(F f) {
  try {
    f();
  } catch (const aux_std::CWinException& e) {
    return e;
  }
  ADD_FAILURE() << "no CWinException";
  return aux_std::CWinException(0, L"", L"", 0);
}

}  // namespace testsupport
