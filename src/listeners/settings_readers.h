#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "device/command_payloads.h"
#include "device/gnss_settings.h"
#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// Readers of multi-step receiver queries and set-up sequences: each collects
// the answers of its sequence and posts when the sequence is complete. Text
// and error replies are taken; bodies are trimmed at both ends. Every one
// keeps its state under its lock and copies it out whole.

// The button and logging settings ("MINTER1" to "MINTER8", WM_APP+5093 at
// "MINTERDONE") and the count of accepted lines of their set sequence
// ("SMINTER1" restarts it, "SMINTER7" posts it as WM_APP+5109).
class SONDREL_API CMinterListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CMinterListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CMinterListener() override;

  bool handle(CMessageBase* message) override;
  // The log output mask goes to elevationMask, the "auto" word to
  // automaticMode.
  void getSettings(ButtonSettings& out);
  std::int32_t getStepCount();

 private:
  std::recursive_mutex lock;
  ButtonSettings settings;
  std::int32_t stepCounter = 0;
};

struct SONDREL_API MultiBaseSettings {
  bool outputFrameMode = false;
  double outputFrameLength = 0.0;
  std::int32_t baseStationId = 0;
};

// The multi-base replies (tags holding "MULTIBASEST"): WM_APP+5105 at
// "MULTIBASESTDONE" (0, 0) or on a refused step (0, 0xFFFFFFFF), and
// WM_APP+5108 with the base in use (1, number) or its refusal (0, 0).
class SONDREL_API CMultiBaseListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CMultiBaseListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CMultiBaseListener() override;

  bool handle(CMessageBase* message) override;
  MultiBaseSettings getSettings();

 private:
  std::recursive_mutex lock;
  MultiBaseSettings settings;
};

// The 1PPS settings of port A or B. A read ("GET_PPS_START", then the
// "GET_PPS_*_<port>" replies) posts WM_APP+5101 (port, 1) once its six
// values have arrived, or (port, 0) for an output word it does not know; a
// set sequence ("PPS_OUT" to "PPS_REFTIME") posts WM_APP+5102 with the
// number of its answers.
class SONDREL_API CPpsListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CPpsListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CPpsListener() override;

  bool handle(CMessageBase* message) override;
  PpsOutputSettings getSettings();
  std::int32_t getSetCount();

 private:
  enum ReadFlag : unsigned { kOutput, kEdge, kPeriod, kOffset, kMarked, kReferenceTime, kReadFlagCount };

  bool HandleRead(std::string_view tag, const std::wstring& body);

  std::recursive_mutex lock;
  PpsOutputSettings settings;
  std::array<bool, kReadFlagCount> readFlags{};
  std::int32_t setCounter = 0;
};

// The fields of the latest "LH" or "Lh" message. Row w of bitRows holds word
// w of every item; itemCount items and wordCount rows are used.
struct SONDREL_API LhMessageData {
  static constexpr std::size_t kMaxItems = 64;
  static constexpr std::size_t kMaxRows = 5;

  std::uint16_t itemCount = 0;
  std::uint8_t byteField = 0;
  std::uint16_t firstValue = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t wordField = 0;
  std::array<std::uint16_t, kMaxItems> items{};
  std::array<std::array<std::uint32_t, kMaxItems>, kMaxRows> bitRows{};
  std::int32_t wordCount = 0;
};

// The "LH"/"Lh" message (WM_APP+5045 (0, context)), the answer to the log
// period's set line "LH1" (WM_APP+5045, 2 taken or 1 refused, context) and
// to its read "LHPERIOD" (WM_APP+5046 (context, period)).
class SONDREL_API CLhPeriodListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kLhListener;

  CLhPeriodListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CLhPeriodListener() override;

  bool handle(CMessageBase* message) override;
  LhMessageData getData();

 private:
  std::recursive_mutex lock;
  std::uint32_t context;
  LhMessageData data;
};

SONDREL_API CMinterListener* CreateMinterListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CMultiBaseListener* CreateMultiBaseListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CPpsListener* CreatePpsListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CLhPeriodListener* CreateLhPeriodListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                      std::uint32_t context);
