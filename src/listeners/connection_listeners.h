#pragma once

#include <cstdint>
#include <memory>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// A device's connection status changes, as the application hears them. A
// failure (ECS_CONNECTION_FAILURE) posts WM_APP+5001 with wParam the failure
// code in bits 0-15, its detail in bits 16-23 and the context's low byte in
// bits 24-31, lParam the failure value. Any other status is kept as the
// process-wide last status and posts WM_APP+5002 with wParam the status and
// lParam the device type's low 16 bits, the context's low 16 bits above.
class SONDREL_API CConnectionStateListener : public CRTListener {
 public:
  // Every sink's OnMessage notifies this list, connection statuses among them.
  static constexpr ListId kList = ListId::kDeviceEventListener;

  CConnectionStateListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CConnectionStateListener() override;

  // True for a connection status message; false for any other.
  bool handle(CMessageBase* message) override;

 private:
  std::uint32_t context;
};

// The receiver's answer to the connection probe: a text reply tagged
// "CHECK_CONNECTION_STATUS" posts WM_APP+5005 with wParam the context.
class SONDREL_API CConnectionCheckListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  CConnectionCheckListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CConnectionCheckListener() override;

  bool handle(CMessageBase* message) override;

 private:
  std::uint32_t context;
};

SONDREL_API CConnectionStateListener* CreateConnectionStateListener(
    std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
SONDREL_API CConnectionCheckListener* CreateConnectionCheckListener(
    std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
// The last status other than a failure that any connection-state listener
// saw; ECS_DISCONNECTED before the first. Any thread may ask.
SONDREL_API std::uint32_t GetLastConnectionStatus();
