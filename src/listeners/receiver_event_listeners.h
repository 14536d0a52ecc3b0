#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "device/connection_records.h"
#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// Small listeners that turn single receiver messages and replies into
// events: dilution of precision, the "sA" record, epoch ends and receiver
// time, the event-marker input's settings and the file system's
// initialisation.

// Each dilution-of-precision message ("DP") posts WM_APP+5053 (0, 0).
class SONDREL_API CDopListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kDataListener;

  explicit CDopListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CDopListener() override;

  bool handle(CMessageBase* message) override;
};

// The decoded fields of an "sA" message, in frame order.
struct SONDREL_API SaRecord {
  std::uint32_t value0 = 0;
  std::uint8_t value1 = 0;
  std::array<double, 3> doubles{};
  std::array<std::uint32_t, 9> words{};
  std::uint8_t value14 = 0;
  std::uint8_t value15 = 0;
};

// What the application copies out of the "sA" listener.
struct SONDREL_API SaRecordBlock {
  std::uint8_t valid = 0;
  SaRecord record;
};

// Keeps the last "sA" record and posts WM_APP+5139 (context, 0) for each.
class SONDREL_API CSaMessageListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kSaListener;

  CSaMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CSaMessageListener() override;

  bool handle(CMessageBase* message) override;
  // Valid is 0 and the record zero until the first "sA".
  SaRecordBlock getRecord();

 private:
  std::mutex lock;
  std::uint32_t context;
  SaRecordBlock block;
};

// Epoch ends post WM_APP+5006 (sequence number, context); the receiver's
// time of day ("~~") WM_APP+5056 (context, ms); a station event WM_APP+5141
// with the event's value (-1 for events without one) and 0. Epoch markers
// reach it on kList, station events on kStationList.
class SONDREL_API CStatusEventListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kEpochListener;
  static constexpr ListId kStationList = ListId::kStationEventListener;

  CStatusEventListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CStatusEventListener() override;

  bool handle(CMessageBase* message) override;

 private:
  std::uint32_t context;
};

// The receiver's event-marker input as its queries answer.
class SONDREL_API EventMarkerSettings : public CRecordBase {
 public:
  EventMarkerSettings() = default;
  EventMarkerSettings(const EventMarkerSettings&) = default;
  EventMarkerSettings& operator=(const EventMarkerSettings&) = default;
  ~EventMarkerSettings() override;

  std::uint32_t portIndex = 0;      // 0 port a, 1 port b
  std::uint32_t input = 1;          // 0 "on", 1 "off"
  std::uint32_t edge = 0;           // 0 rising, 1 falling
  std::uint32_t referenceTime = 0;  // 0 "gps", 1 "glo", 2 "utcusno", 3 "utcsu"
};

// What the event-marker listener has gathered, copied under its lock.
struct SONDREL_API EventMarkerState {
  EventMarkerSettings settings;
  std::uint8_t inputReceived = 0;
  std::uint8_t edgeReceived = 0;
  std::uint8_t referenceTimeReceived = 0;
  std::uint32_t replyCounter = 0;
};

// Follows the event-marker input: the answers to its three queries fill the
// settings and, once all three came, post WM_APP+5099 (port index, 0); the
// answers to its three set commands are counted, and the last posts
// WM_APP+5100 with the count (2 for a complete set).
class SONDREL_API CEventMarkerListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CEventMarkerListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CEventMarkerListener() override;

  bool handle(CMessageBase* message) override;
  EventMarkerState getState();

 private:
  std::mutex lock;
  EventMarkerState state;
};

// The port an event-marker query's tag names by its last character: 1 for
// "B" or "b", 0 for anything else.
SONDREL_API std::uint32_t EventPortIndexOfTag(const char* tag);

// The progress of the receiver's file-system initialisation ("FSINIT"):
// WM_APP+5085 with the percentage, or 0xFFFFFFFF when the receiver refused.
class SONDREL_API CFsInitListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CFsInitListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CFsInitListener() override;

  // True for every error reply and for a text reply tagged "FSINIT".
  bool handle(CMessageBase* message) override;
};

SONDREL_API CDopListener* CreateDopListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CSaMessageListener* CreateSaMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                        std::uint32_t context);
SONDREL_API CStatusEventListener* CreateStatusEventListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                            std::uint32_t context);
SONDREL_API CEventMarkerListener* CreateEventMarkerListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CFsInitListener* CreateFsInitListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
