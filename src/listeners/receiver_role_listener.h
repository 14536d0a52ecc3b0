#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "listeners/message_lists.h"
#include "platform/export.h"

enum class ReceiverRole : std::int32_t { kUnknown = -1, kNeither = 0, kRover = 1, kBase = 2 };

// What one role run has found so far, as the application copies it out.
struct SONDREL_API ReceiverRoleState {
  ReceiverRole role = ReceiverRole::kUnknown;
  // The output-message list of each port A-D of a base.
  std::array<std::wstring, 4> portTexts;
  // Per port A-D: a rover's InputModeCode, a base's ClassifyOutputMessages.
  std::array<std::int32_t, 4> portFormats{-1, -1, -1, -1};
  // 2 code differential, 1 any other position mode, -1 not known.
  std::int32_t roverMode = -1;
};

// Whether the receiver is a base or a rover and with which correction
// format, from the answers to the driver's role query: "GETROLE" starts a
// run, the mode replies decide the role, the port replies give the formats
// and "GOTROLE" posts WM_APP+5021 with wParam (context << 16) | the role's
// low 16 bits and lParam the format (for a rover plus rover mode x 1000;
// 0 for neither base nor rover).
class SONDREL_API CReceiverRoleListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  CReceiverRoleListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CReceiverRoleListener() override;

  // Text and error replies of the run's tags.
  bool handle(CMessageBase* message) override;
  ReceiverRoleState getState();

  // A brace list with at least one item beginning with "on".
  static bool HasEnabledMode(std::wstring_view text);
  // A rover port's correction format by its input mode; -1 for none.
  static std::int32_t InputModeCode(std::wstring_view mode);
  // Takes one piece of a base port's output list into its text; the
  // format once the list is complete ("}}"), -1 before.
  static std::int32_t ClassifyOutputMessages(PiecedText& portText, std::wstring_view body);

 private:
  // One reply under the lock; the event to post, if any, into report.
  bool take(std::string_view tag, const std::wstring& body, bool textReply,
            std::optional<std::pair<std::uint32_t, std::uint32_t>>& report);
  void ResetRole();
  std::int32_t RoleValue() const;

  std::mutex lock;
  std::uint32_t context;
  ReceiverRole role = ReceiverRole::kUnknown;
  std::array<PiecedText, 4> portTexts;
  std::array<std::int32_t, 4> portFormats{-1, -1, -1, -1};
  std::int32_t roverMode = -1;
};

SONDREL_API CReceiverRoleListener* CreateReceiverRoleListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                              std::uint32_t context);
