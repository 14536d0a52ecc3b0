#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/listener.h"
#include "platform/export.h"

// The reply to one command, known by the command's tag: its text, and an
// event that tells whether the receiver took the command.
class SONDREL_API CCommandReplyListener : public CRTListener {
 public:
  CCommandReplyListener(std::shared_ptr<vrn::msgs::IEventSink> sink, const std::wstring& tag,
                        std::uint32_t commandCode, std::uint32_t owner, std::uint8_t ownedByList);
  ~CCommandReplyListener() override;

  // A text or error reply with exactly the tag: its body is kept as it came,
  // and WM_APP+5047 posted with wParam owner * 65536 + 1 (text) or + 0
  // (error) and lParam the command code.
  bool handle(CMessageBase* message) override;
  bool isOwnedByList() override;

  bool getReply(std::wstring& out);

 private:
  std::recursive_mutex lock;
  std::uint32_t owner;
  std::string tag;
  std::wstring replyText;
  std::uint32_t commandCode;
  std::uint8_t ownedByList;
};

// The receiver's note strings, from the replies tagged "NOTESTR" and the
// note's number.
class SONDREL_API CNoteStrListener : public CRTListener {
 public:
  // Note numbers from this one on are refused: the receiver keeps few notes,
  // and a number off the wire must not size the list.
  static constexpr std::uint32_t kMaxNotes = 1024;

  CNoteStrListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CNoteStrListener() override;

  // Keeps note n, trimmed, and posts WM_APP+5015 with wParam n and lParam
  // the context.
  bool handle(CMessageBase* message) override;

  // True, and note n copied, when n is below the number of notes.
  bool getNote(std::uint32_t n, std::wstring& out);

 private:
  std::recursive_mutex lock;
  std::uint32_t context;
  std::vector<std::wstring> notes;
};

SONDREL_API CCommandReplyListener* CreateCommandReplyListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                              const std::wstring& tag, std::uint32_t commandCode,
                                                              std::uint32_t owner, std::uint8_t ownedByList);
SONDREL_API CNoteStrListener* CreateNoteStrListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                    std::uint32_t context);
