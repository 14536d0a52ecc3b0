#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// The receiver's scheduled sessions: up to 16 jobs, 8 command texts, the
// active flags and the mode, each printed under its own "GET_SESS_" tag.

// A job's start and number; all zero for a text that does not read.
struct SONDREL_API SessionJob {
  std::int32_t number = 0;
  // 1 to 9.
  std::int32_t day = 0;
  std::uint8_t hours = 0;
  std::uint8_t minutes = 0;
  std::uint8_t seconds = 0;
};

struct SONDREL_API ReceiverSessions {
  static constexpr std::size_t kJobCount = 16;
  static constexpr std::size_t kCommandCount = 8;
  static constexpr std::size_t kCommandSize = 66;

  // Not written by CSessionListener::GetSessions.
  std::uint32_t leadingWord = 0;
  // Left as it is when the mode is neither "on" nor "off".
  bool modeOn = false;
  std::array<SessionJob, kJobCount> jobs{};
  // At most 64 characters and a zero in the first 65 bytes; the last byte
  // is not written.
  std::array<std::array<char, kCommandSize>, kCommandCount> commands{};
  std::array<bool, kJobCount> active{};
};

// What the listener keeps of the replies, as they came.
struct SONDREL_API SessionReplies {
  bool jobsReceived = false;
  bool commandsReceived = false;
  bool modeReceived = false;
  bool activeReceived = false;
  // Bit n for job n, bit 16 + n for command n.
  std::uint32_t receivedMask = 0;
  std::string modeText;
  std::string activeText;
  std::array<std::string, ReceiverSessions::kJobCount> jobTexts;
  // Without the quotation marks around them and without any "*".
  std::array<std::string, ReceiverSessions::kCommandCount> commandTexts;
};

// Posts WM_APP+5016 (0, 0) after each stored reply once jobs, commands, mode
// and active flags have all arrived since the last reset, and (1, 0) when a
// session set-up ends ("SET_SESS_SUCCESS"). The handler, the reset and the
// copies share one lock.
class SONDREL_API CSessionListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CSessionListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CSessionListener() override;

  bool handle(CMessageBase* message) override;

  void ResetSessions();
  void GetSessions(ReceiverSessions& sessions);
  bool AreSessionRepliesComplete();
  SessionReplies getReplies();

 private:
  bool CompleteLocked() const;

  std::recursive_mutex lock;
  SessionReplies replies;
};

// "{Dd Hh Mm Ss,number,n,...}" with two characters per field, as
// "{01d02h30m05s,600,1,/dev/null}". A first day character "_", a second day
// character "0", a field that is not two digits or a missing number leave
// the job all zero.
SONDREL_API void ParseSessionJob(const std::string& text, SessionJob& job);

// Zero-fills n bytes of the destination, then copies at most n - 1
// characters of the source up to its end; nothing for a null destination
// or n of 0.
SONDREL_API void CopyBoundedText(char* destination, const char* source, std::size_t n);

SONDREL_API CSessionListener* CreateSessionListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
