#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/listener.h"
#include "device/message_base.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// Listeners that each follow one kind of reply or message: the firmware
// update's stages, the receiver's eight notes, a port's NMEA output list,
// the answer to a command the user typed, a photo name and "PS".

// The firmware update's stages as WM_APP+5112, wParam the stage and lParam
// the percentage for stage 7: 1 loading, 2 loading failed, 5 updating,
// 6 update not confirmed, 7 progress. Stage 6 is posted only when no
// listener saw the update confirmed since the last progress report.
class SONDREL_API CFirmwareLoadListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CFirmwareLoadListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CFirmwareLoadListener() override;

  bool handle(CMessageBase* message) override;

  // Process-wide: set when the receiver confirmed the update, cleared by
  // each progress report.
  static bool IsUpdateConfirmed();
  static void ResetUpdateConfirmed();

 private:
  static std::atomic<bool> updateConfirmed;
};

// Notes 0 to 7 from the "GET_NOTE<n>" replies; each stored note posts
// WM_APP+5097 (0, 0).
class SONDREL_API CNoteListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;
  static constexpr std::uint32_t kNoteCount = 8;

  explicit CNoteListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CNoteListener() override;

  bool handle(CMessageBase* message) override;

  // True, and the note copied, when it came since the last clear.
  bool getNote(std::uint32_t index, std::wstring& text);
  // True once every one of the eight notes came.
  bool allNotesRead();
  void clear();

 private:
  std::recursive_mutex lock;
  std::array<std::wstring, kNoteCount> notes;
  std::array<bool, kNoteCount> received{};
  std::int32_t count = 0;
};

// A port's NMEA output list: "START_OUTPUT_NMEA" empties it, each
// "GET_OUTPUT_NMEA" adds an entry and posts WM_APP+5120 with its index,
// "SET_OUTPUT_NMEA" posts WM_APP+5121 (0, 0). Tags compare without case.
class SONDREL_API COutputNmeaListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit COutputNmeaListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~COutputNmeaListener() override;

  bool handle(CMessageBase* message) override;
  // Empty for an index outside the list.
  std::wstring getEntry(std::int32_t index);

 private:
  std::recursive_mutex lock;
  std::vector<std::wstring> entries;
};

// The reply to the user's own command (tag "MANUAL"), text or error; posts
// WM_APP+5103 (0, 0).
class SONDREL_API CManualListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CManualListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CManualListener() override;

  bool handle(CMessageBase* message) override;
  void getReply(std::wstring& text);

 private:
  std::recursive_mutex lock;
  std::wstring replyText;
};

struct SONDREL_API PhotoName {
  std::wstring name;
  std::int32_t source = 0;
  std::array<std::int32_t, 5> values{};
};

// A photo name as an event message: no device of the library sends one yet.
class SONDREL_API CPhotoNameEvent : public CMessageBase {
 public:
  static constexpr std::int32_t kId = 124;
  std::int32_t id() const override { return kId; }

  PhotoName photo;
};

// A photo name from the "PHOTO.NAME" reply (source 2) or a photo-name event;
// posts WM_APP+5224 (0, 0).
class SONDREL_API CPhotoNameListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;
  static constexpr std::int32_t kReplySource = 2;

  explicit CPhotoNameListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CPhotoNameListener() override;

  bool handle(CMessageBase* message) override;
  PhotoName getPhotoName();
  void clearName();

 private:
  std::recursive_mutex lock;
  PhotoName photo;
};

// Each "PS" message posts WM_APP+5055 (0, 0).
class SONDREL_API CMessagePSListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kSatListListener;

  explicit CMessagePSListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CMessagePSListener() override;

  bool handle(CMessageBase* message) override;
};

SONDREL_API CFirmwareLoadListener* CreateFirmwareLoadListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CNoteListener* CreateNoteListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API COutputNmeaListener* CreateOutputNmeaListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CManualListener* CreateManualListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CPhotoNameListener* CreatePhotoNameListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CMessagePSListener* CreateMessagePSListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
