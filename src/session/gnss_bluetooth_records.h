#pragma once

#include <cstdint>
#include <string>

#include "listeners/bluetooth_link_listener.h"
#include "platform/export.h"
#include "runtime/event_sink.h"

// The records the session's Bluetooth facades hand the application.

// The application's sink of the receiver's Bluetooth client: WM_APP+2101
// with (0, device id) when a device's data changed, (1, count) when the
// device list did.
class SONDREL_API IBtClientSink : public vrn::msgs::IEventSink {
 public:
  ~IBtClientSink() override;
};

// How a device of the client is shown: kind 5 "Bluetooth Receiver" for a
// device with an open long-range session, else the class-of-device text.
struct SONDREL_API BtDeviceDisplayRecord {
  std::wstring address;
  std::wstring name;
  std::wstring typeText;
  std::int32_t kind = 0;
};

struct SONDREL_API BtLinkSessionState : LinkStateEntry {};
struct SONDREL_API BtInquiryDevice : LinkInquiryDevice {};
struct SONDREL_API BtLinkSessionRecord : LinkSessionRecord {};
