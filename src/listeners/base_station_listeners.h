#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "listeners/base_position_text.h"
#include "platform/export.h"

// What a receiver knows of the base station of an RTK set-up: the answers
// to the base set-up queries, the BI message, and the TX message that
// passes on the text records that came with the corrections.

// The answers to the base set-up queries, one event each:
//   "BASEPOSR" received base position   WM_APP+5059, wParam 82 ('R')
//   "BASEPOSB" second base position     WM_APP+5059, wParam 66 ('B')
//   "BASEPOS"  configured base position WM_APP+5059, wParam 83 ('S')
//   "BASERTCM", "BASECMR" WM_APP+5060, 5061: 1 when "ON" in any case
//   "BASERTCMVER" WM_APP+5062: 0 "v2.1", 1 "v2.2", 2 "v2.3", else 0
//   "BASECMRDESC", "BASECMRID" WM_APP+5063, 5064: the text is kept
//   "BASECMRL1", "BASECMRL2" WM_APP+5065, 5066: 1 when exactly "on"
// lParam is 0. A position answer that does not read changes and posts
// nothing. The application reads what is kept through the accessors.
class SONDREL_API CBaseSetupListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit CBaseSetupListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CBaseSetupListener() override;

  bool handle(CMessageBase* message) override;

  // Copies; all zero and empty until an answer came.
  base_position_text::SetupPosition getReceivedBase();
  base_position_text::SetupPosition getSecondBase();
  base_position_text::SetupPosition getConfiguredBase();
  std::wstring getCmrDescription();
  std::wstring getCmrStationId();

 private:
  // The receiver thread writes what the application reads.
  std::recursive_mutex lock;
  base_position_text::SetupPosition receivedBase;
  base_position_text::SetupPosition secondBase;
  base_position_text::SetupPosition configuredBase;
  std::wstring cmrDescription;
  std::wstring cmrStationId;
};

// The values of the last BI message; each one posts WM_APP+5058 (0, 0).
class SONDREL_API CBiMessageListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kBiListener;

  explicit CBiMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CBiMessageListener() override;

  bool handle(CMessageBase* message) override;

  // The three doubles, the 16-bit and the 8-bit value, as received; true.
  bool getValues(double& value0, double& value1, double& value2, std::uint32_t& value3,
                 std::uint32_t& value4);

 private:
  std::recursive_mutex lock;
  std::array<double, 3> values{};
  std::uint16_t value3 = 0;
  std::uint8_t value4 = 0;
};

// The text of the last TX message; each one posts WM_APP+5025 with wParam
// the context and lParam 0.
//
// The text: a digit n, the number of records, then the records, each
// beginning ",{" and holding a text in double quotes after a comma, with
// a comma and the record's kind after the closing quote. Kinds 'C', 'N'
// and 'R' carry three labelled parts, "S:first,C:second,L:third"; kind 'U'
// a plain text (that of an RTCM message 1029).
class SONDREL_API CTxMessageListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kTxListener;

  CTxMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CTxMessageListener() override;

  bool handle(CMessageBase* message) override;

  // The first record of a known kind within the first n: a labelled one
  // into first, second and third (when its labels are not all there, its
  // plain text into third instead), a plain one into third. False, and the
  // outputs untouched, when there is none. A third part longer than 42
  // characters wrapped as "@A...@" gives the 16 characters after "@A". A
  // plain text that the receiver replaced by its non-Latin marker is traced
  // and not returned.
  bool getTextRecord(std::wstring& first, std::wstring& second, std::wstring& third);

 private:
  std::recursive_mutex lock;
  std::uint32_t context;
  // The text and a zero byte after it; empty until a TX message came.
  std::vector<char> text;
};

SONDREL_API CBaseSetupListener* CreateBaseSetupListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CBiMessageListener* CreateBiMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
SONDREL_API CTxMessageListener* CreateTxMessageListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                        std::uint32_t context);
