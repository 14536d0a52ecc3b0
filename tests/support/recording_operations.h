#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/command_router.h"
#include "device/receiver_operations.h"

namespace testsupport {

// A receiver driver stand-in that records every operation the router calls
// as one text, "Name(arg,arg)": flags as true/false, characters and numbers
// as numbers, texts in quotes, records as "payload" when they are the
// command's own payload (else "record"), pointers as "ptr" or "null".
// SetRouterMode is recorded and also loads the router's table, as the
// driver does.
class RecordingOperations : public IReceiverOperations {
 public:
  RecordingOperations();

#define SONDREL_RECEIVER_OPERATION(Result, Name, Parameters, Arguments) \
  Result Name Parameters override {                                     \
    Record(#Name, Describe Arguments);                                  \
    return Result();                                                    \
  }
#include "device/receiver_operations.def"
#undef SONDREL_RECEIVER_OPERATION

  // Runs a command through the router, with payloads judged against its own.
  bool Execute(const CReceiverCommand& command);

  CCommCmdRouter router;
  std::vector<std::string> calls;
  // Called after each recorded operation, with its name: lets a test make
  // an operation reload the table as the real one does.
  std::function<void(const std::string&)> afterCall;

 private:
  void Record(const char* name, const std::string& arguments);

  template <class... T>
  std::string Describe(const T&... values) {
    std::string out;
    ((out += (out.empty() ? "" : ","), out += Text(values)), ...);
    return out;
  }

  std::string Text(bool value) const;
  std::string Text(char value) const;
  std::string Text(unsigned char value) const;
  std::string Text(std::int16_t value) const;
  std::string Text(std::uint16_t value) const;
  std::string Text(int value) const;
  std::string Text(unsigned value) const;
  std::string Text(double value) const;
  std::string Text(const CVrnStringA& value) const;
  std::string Text(const void* value) const;
  std::string Text(const CSyncReceiveBuffer* value) const;
  template <class R>
  requires std::is_class_v<R> std::string Text(const R& record)
  const { return Text(static_cast<const void*>(&record)) == "payload" ? "payload" : "record"; }

  const void* payload_ = nullptr;
};

}  // namespace testsupport
