#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/listener.h"
#include "platform/export.h"

// The outcome of a receiver configuration script, from the answers to its
// lines: the steps the receiver refused (tags beginning with "CTr"), and
// WM_APP+5004 at the script's start (wParam all bits set) and at its end
// (1 when no step was refused, else 0), lParam the context.
class SONDREL_API CSetupListener : public CRTListener {
 public:
  CSetupListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CSetupListener() override;

  // True for every text, error and NMEA text reply.
  bool handle(CMessageBase* message) override;

  // The application clears the list before it starts a configuration.
  void ClearSetupErrors();
  // One line per refused step that can be described, each ended by CR LF.
  std::wstring GetSetupErrorText();
  // The step without its first prefixLength characters, named by the
  // greatest step key not above it when it holds that key, else
  // "Error code: " and the step.
  static std::wstring DescribeSetupStep(const std::string& step, std::size_t prefixLength);

 private:
  // Handler writes and the application's calls meet here.
  std::mutex lock;
  std::uint32_t context;
  std::vector<std::string> failedSteps;
};

SONDREL_API CSetupListener* CreateSetupListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
