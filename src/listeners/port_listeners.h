#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "listeners/message_lists.h"
#include "platform/export.h"
#include "ports/modem_identifier.h"

// The answers to the driver's queries about the receiver's ports and modems.
// All of them sit on the general reply list and keep what they read under a
// lock of their own; the application copies it out after the event.

// Which port the controller is on, and each serial port's settings text.
// "PORT_CUR" posts WM_APP+5020 with the port id of its path and lParam
// (context << 16) | 1. "RCVPORTa".."RCVPORTd" build the port's text from
// the pieces of the reply, a piece opening with "{" starting it anew, and
// post WM_APP+5090 (port index, 1) while the text closes with a "}" after
// its first character; an error reply empties the text and posts
// (port index, 0).
class SONDREL_API CReceiverPortsListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;
  static constexpr std::uint32_t kPortCount = 4;

  CReceiverPortsListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CReceiverPortsListener() override;

  bool handle(CMessageBase* message) override;

  // The text of port 0..3, braces included; false and text untouched for
  // any other port.
  bool getPortText(std::uint32_t port, std::wstring& text);

 private:
  std::recursive_mutex lock;
  std::array<PiecedText, kPortCount> portTexts;
  std::uint32_t context;
};

// Which port carries the base's and the rover's corrections.
struct SONDREL_API RadioPortState {
  // 1 a serial port, 0 the modem, -1 before any answer.
  std::int32_t roverKind = -1;
  std::int32_t baseKind = -1;
  // The port's letter ('A' for the modem), 0 before any answer.
  char basePort = 0;
  char roverPort = 0;
};

// "RADIOB" and "RADIOR": a path with "ser" names the serial port of its
// last character, one with "modem" the modem; anything else leaves what was
// known. Either way WM_APP+5076 (base) or WM_APP+5107 (rover) goes out with
// the kind and the port character, sign-extended. "RADIOM", the radio
// modem's version, posts WM_APP+5106 with 0 when it says "none", else 1.
class SONDREL_API CRadioPortListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CRadioPortListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CRadioPortListener() override;

  // Text replies only.
  bool handle(CMessageBase* message) override;
  RadioPortState getState();

 private:
  std::mutex lock;
  RadioPortState state;
};

// The modems behind the receiver's ports, from one identification run:
// "MODEM_ID_STARTED" forgets what an earlier run found, "MODEM_ID_A".."_D"
// keep ports 0..3, "MODEM_ID_FINISHED" posts WM_APP+5077 (context, 0).
// Created by the GNSS session, which reads the map after the event.
class SONDREL_API CModemSettingsListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;
  using ModemMap = std::map<std::int32_t, vrn::comm::vrn_ports::ModemIdentifier>;

  CModemSettingsListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CModemSettingsListener() override;

  // True for text replies whose tag holds "MODEM_ID_", even when the rest
  // of the tag is not one it knows (that writes guard lines).
  bool handle(CMessageBase* message) override;
  ModemMap getModems();

 private:
  std::mutex lock;
  std::uint32_t context;
  ModemMap modems;
};

// The receiver's power mode of "pwr/pb/r2/mode": "MODEM_POWER" posts
// WM_APP+5130 (0, 0) once the mode is kept.
class SONDREL_API CModemPowerMonitorListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CModemPowerMonitorListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CModemPowerMonitorListener() override;

  bool handle(CMessageBase* message) override;
  // Whether the last answer was exactly "on"; false before the first.
  bool isPowered();

 private:
  std::mutex lock;
  bool powered = false;
};

SONDREL_API CReceiverPortsListener* CreateReceiverPortsListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                                std::uint32_t context);
SONDREL_API CRadioPortListener* CreateRadioPortListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CModemSettingsListener* CreateModemSettingsListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                                std::uint32_t context);
SONDREL_API CModemPowerMonitorListener* CreateModemPowerMonitorListener(
    std::shared_ptr<vrn::msgs::IEventSink> sink);
