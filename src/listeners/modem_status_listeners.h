#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// The cellular modem, its Internet connection and the NTRIP client, from the
// text replies to the driver's modem, profile and network queries.

// The modem's state with a ready-made status text. Each state-bearing reply
// posts WM_APP+5048 with wParam the state and lParam 0; the text is copied
// out with getStatusText.
class SONDREL_API CGsmStatusListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CGsmStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CGsmStatusListener() override;

  bool handle(CMessageBase* message) override;

  // "GSM Status: " + the state's text + ".".
  void buildStatusText();
  // When a reply changed the state: builds the text and posts.
  void postIfChanged();

  std::int32_t getState();
  std::wstring getStatusText();
  // none 0, detect 1, init 2, pin 3, net 4, no_carrier 6.
  std::int32_t getErrorStage();
  // Shown after "Dialing"; the replies never set it.
  void setDialledNumber(const std::wstring& number);

 private:
  bool take(std::string_view tag, const std::wstring& body, bool& statePosts);

  std::recursive_mutex lock;
  std::int32_t state = 0;
  std::wstring statusText;
  std::wstring errorText;
  std::wstring dialledNumber;
  bool master = false;
  bool changed = false;
  std::int32_t errorStage = 0;
};

SONDREL_API CGsmStatusListener* CreateGsmStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink);

enum EInternetStatus : std::int32_t {
  EInternetStatusUnknown = -1,
  EInternetOff = 0,
  EInternetErrorSimCardMissing = 1,
  EInternetLookingForModem = 2,
  EInternetConfiguringModem = 3,
  EInternetCheckingSIMCard = 4,
  EInternetRegistering = 5,
  EInternetConnecting = 6,
  EInternetObtainingIP = 7,
  EInternetErrorWrongPIN = 8,
  EInternetErrorPPPNotSupported = 9,
  EInternetConnected = 10,
  EInternetDisconnected = 11,
};

enum ENTRIPStatus : std::int32_t {
  ENTRIPOff = 0,
  ENTRIPConnecting = 1,
  ENTRIPConnected = 2,
  ENTRIPSleep = 3
};

enum EMobileStatus : std::int32_t {
  EMobileOff = 0,
  EMobileAvailable = 1,
  EMobileNoNetwork = 2,
  EMobileTerminated = 3,
  EMobileData = 4,
  EMobileTerminal = 5,
};

// The names of the values above; a value outside its enumeration writes a
// guard line and gives "EInternet???", "ENTRIP???" or "EMobileStatus???".
SONDREL_API std::wstring InternetStatusText(std::int32_t value);
SONDREL_API std::wstring NtripStatusText(std::int32_t value);
SONDREL_API std::wstring MobileStatusText(std::int32_t value);

struct SONDREL_API InternetStatusState {
  std::int32_t internetStatus = EInternetOff;
  std::int32_t internetSpeed = 0;  // bit/s
  std::int32_t ntripStatus = ENTRIPOff;
  std::int32_t mobileStatus = EMobileOff;
  std::int32_t signalQuality = -1;  // percent; -1 until a value came
};

// The Internet, NTRIP and mobile states, the signal quality, the operator
// name and the last NTRIP error. Events carry the request number of the
// query's tag in wParam:
//   WM_APP+5017 once both an Internet status and a speed came since the last
//     one (a profile reply brings both): lParam the status in the low 16
//     bits and the speed in the high 16, 0xFFFF there for a speed beyond
//     16 bits (115200), which getState gives exactly;
//   WM_APP+5019 for each NTRIP or mobile status: lParam the NTRIP status in
//     the low 16 bits and the mobile status in the high 16.
class SONDREL_API CInternetStatusListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;
  static constexpr std::uint32_t kSpeedBeyondWord = 0xFFFF;

  explicit CInternetStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CInternetStatusListener() override;

  // Text and error replies of the status query tags.
  bool handle(CMessageBase* message) override;

  InternetStatusState getState();
  std::wstring getNtripErrorText();
  void clearNtripErrorText();
  std::wstring getOperatorName();

  // The number after the tag's first "_"; 0 when it is none.
  static std::uint32_t RequestId(std::string_view tag);

 private:
  struct Post {
    std::uint32_t message = 0;
    std::uint32_t lParam = 0;
  };
  bool take(std::string_view tag, const std::wstring& body, bool textReply, Post& post);
  void ProfilePost(Post& post);

  std::recursive_mutex lock;
  std::wstring ntripErrorText;
  std::wstring operatorName;
  bool operatorNameUnavailable = false;
  bool statusPending = false;
  bool speedPending = false;
  InternetStatusState state;
};

SONDREL_API CInternetStatusListener* CreateInternetStatusListener(
    std::shared_ptr<vrn::msgs::IEventSink> sink);
