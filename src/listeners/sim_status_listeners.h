#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// The modem screen's SIM cards, the receiver's mobile-base address and the
// state of one numbered setting. Each copies what it keeps out under its lock.

struct SONDREL_API SimStatus {
  bool sim1On = true;
  bool sim2On = false;
  std::int32_t activeSim = 1;
};

// "SIM1STATUS" and "SIM2STATUS" set whether a card is on; "ACTIVESIM" sets
// the card in use and posts WM_APP+5122 (0, 0).
class SONDREL_API CSimStatusListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CSimStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CSimStatusListener() override;

  bool handle(CMessageBase* message) override;
  SimStatus getStatus();

 private:
  std::mutex lock;
  SimStatus status;
};

// Where the receiver's mobile base is reached, from the "TCPIPADDRESS" reply
// {address,port,"password"}; posts WM_APP+5018 (0, 0). A field the body does
// not hold stays as it was. The password never reaches a trace.
struct SONDREL_API MobileBaseAddress {
  std::wstring address;
  std::wstring port;
  std::wstring password;
};

class SONDREL_API CTcpIpAddressListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CTcpIpAddressListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CTcpIpAddressListener() override;

  bool handle(CMessageBase* message) override;
  MobileBaseAddress getAddress();

 private:
  std::mutex lock;
  MobileBaseAddress fields;
};

// The reply to a numbered setting's read ("GETTING<n>", WM_APP+5094) or
// write ("SETTING<n>", WM_APP+5095): wParam 1 for a text reply, 0 for an
// error reply, lParam n. The body is kept without line feeds.
class SONDREL_API CSettingStateListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CSettingStateListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CSettingStateListener() override;

  bool handle(CMessageBase* message) override;
  std::wstring getBody();

 private:
  std::recursive_mutex lock;
  std::wstring body;
};

SONDREL_API CSimStatusListener* CreateSimStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CTcpIpAddressListener* CreateTcpIpAddressListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CSettingStateListener* CreateSettingStateListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
