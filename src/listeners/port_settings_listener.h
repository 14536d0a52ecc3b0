#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "device/command_payloads.h"
#include "device/listener.h"
#include "device/receiver_model.h"
#include "listeners/message_lists.h"
#include "platform/export.h"

// One receiver serial port's settings as its port query reports them. The
// fields and codes are those of the port set-up record, so the application
// can hand them back to change a setting: baud index 0-11 of 921600 down to
// 1200, stop bits 0 one and 2 two, input mode "cmd" 0 to "none" 8, message
// set 0 none, 1-6 a correction set, 7 none recognised, echo target
// "/dev/null" 0 to "/cur/log" 8.
class SONDREL_API ReceiverPortSettings : public ReceiverPortSetup {
 public:
  ReceiverPortSettings();
  ReceiverPortSettings(const ReceiverPortSettings&) = default;
  ReceiverPortSettings& operator=(const ReceiverPortSettings&) = default;
  ~ReceiverPortSettings() override;
};

// Gathers a port's settings from the answers to the driver's port query
// ("GET_PORT_..._<letter>") and posts WM_APP+5104 (port index, 0) once all
// eight have come, in any order. Counts the accepted commands of a port
// set-up script from "SET_PORT_START_" and posts the count at
// "SET_PORT_END_" as WM_APP+5113 (port index, count). "PORT_CUR" posts
// WM_APP+5020 (port id of the current terminal, 1). An error reply is read
// as an answer with its error text, so a refused text setting still counts
// as come, with its field left as it was.
class SONDREL_API CPortSettingsListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CPortSettingsListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CPortSettingsListener() override;

  bool handle(CMessageBase* message) override;
  // The settings as last reported; read them after WM_APP+5104.
  ReceiverPortSettings getSettings();

  // Takes one piece of the port's message list into its text and the
  // settings' message set and period; false while the list is incomplete.
  static bool ClassifyPortMessages(PiecedText& text, std::wstring_view body, ReceiverPortSettings& settings);
  // 0-3 for a tag ending in "A"-"D" or "a"-"d", 0 for any other.
  static std::int32_t PortIndexFromTag(std::string_view tag);

  enum Known : std::size_t { kBaud, kInputMode, kMessages, kDataBits, kStopBits, kParity, kHandshake, kEcho };

 private:
  struct Row;
  static const Row kRows[];
  void takeSetting(const Row& row, std::string_view tag, std::wstring_view body, bool error);

  std::mutex lock;
  ReceiverPortSettings settings;
  std::array<bool, 8> known{};
  std::int32_t setCommandSuccesses = 0;
  PiecedText messages{"CPortSettingsListener"};
};

SONDREL_API CPortSettingsListener* CreatePortSettingsListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
