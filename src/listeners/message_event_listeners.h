#pragma once

#include <cstdint>
#include <memory>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// Listeners that turn one receiver message into one event and keep nothing:
// the antenna, elevation-mask and PDOP answers, the arrival of "SP" and
// "SG", and the receiver's GPS time.

// The answers tagged "ANTENNA" (WM_APP+5080, 1 for the internal antenna),
// "MASK" (WM_APP+5049, the elevation mask in degrees) and "PDOP"
// (WM_APP+5079, the limit times 1000).
class SONDREL_API CAntennaMaskListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CAntennaMaskListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CAntennaMaskListener() override;

  bool handle(CMessageBase* message) override;
};

// Each "SP" posts WM_APP+5054 (0, 0).
class SONDREL_API CSpMessageListener : public CRTListener {
 public:
  // The list of binary messages. The model routes "SP" to no list (it only
  // updates the epoch), so through a model this listener hears nothing.
  static constexpr ListId kList = ListId::kDataListener;

  explicit CSpMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CSpMessageListener() override;

  bool handle(CMessageBase* message) override;
};

// Each "SG" posts WM_APP+5057 (0, 0).
class SONDREL_API CSgMessageListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kDataListener;

  explicit CSgMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CSgMessageListener() override;

  bool handle(CMessageBase* message) override;
};

// The receiver's GPS time: from "GT", or for an NMEA receiver from the week
// and time of week its sentences gave, posted with each GGA, GST, GRS and
// RMC once both are known. WM_APP+5132 for context 1, else WM_APP+5007;
// wParam the week, lParam the time of week in ms.
class SONDREL_API CGtMessageListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kTimeListener;

  CGtMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CGtMessageListener() override;

  bool handle(CMessageBase* message) override;

 private:
  std::uint32_t context;
};

SONDREL_API CAntennaMaskListener* CreateAntennaMaskListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CSpMessageListener* CreateSpMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CSgMessageListener* CreateSgMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CGtMessageListener* CreateGtMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                        std::uint32_t context);
