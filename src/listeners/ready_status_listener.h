#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"
#include "receiver/data_messages.h"

// The content of an L-band "PB" message as the application reads it.
struct SONDREL_API PbStatusRecord {
  // The states of the correction service.
  enum State : std::uint32_t { kNone = 0, kReady = 3, kBaseEstimation = 4, kNoBaseData = 6 };

  std::uint32_t time = 0;
  std::uint8_t second = 0;
  std::uint32_t state = kNone;
  std::uint32_t fourth = 0;
  std::array<double, 3> values1to3{};
  // Zero when the state is kNoBaseData; the last three are the base's coordinates.
  std::array<double, 6> values4to9{};
  std::uint8_t eleventh = 0;
  std::uint16_t baseId = 0;
  std::uint16_t thirteenth = 0;
  std::uint8_t ready = 0;  // 1 when the rover is ready

  static PbStatusRecord From(const CKVLMessage_PB::Fields& fields);

  // "Ready", "Rover Not Ready", "No Base Data", "Base Estimation" or "Unknown".
  std::wstring statusText() const;
  bool hasBaseData() const;
  // The same base id, and coordinates less than 0.001 apart each.
  bool sameBase(const PbStatusRecord& other) const;
};

// Every field 0.
SONDREL_API void InitPbStatusRecord(PbStatusRecord& record);

// What the LB and PB exports copy out.
struct SONDREL_API LbStatusBlock {
  std::uint8_t received = 0;
  CKVLMessage_LB::Fields record;
};
struct SONDREL_API PbStatusBlock {
  std::uint8_t received = 0;
  PbStatusRecord record;
};

// The L-band correction service's state from the four messages the
// receiver sends when asked for it ("S2", "S1", "LB", "PB"): each is kept
// and posts WM_APP+5029 (context, 0). The status text says whether the
// service is ready:
//   " N/A"                                no state bit in the S2 flags
//   "NOT READY :  <when>", "READY :  <when>"  fewer or at least 11 S1 counts
//                                         since the first
// where <when> is "<n> seconds" when the flags make the time a duration,
// otherwise 2000-01-01 00:00:00 plus the time, as "YYYY-MM-DD HH:MM:SS".
// The counts are taken modulo 2^16, so a counter that wraps still counts on.
class SONDREL_API CReadyStatusListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kRawChannelListener;

  CReadyStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CReadyStatusListener() override;

  // True for every message; only the four post.
  bool handle(CMessageBase* message) override;

  LbStatusBlock& getLbRecord(LbStatusBlock& out);
  PbStatusBlock& getPbRecord(PbStatusBlock& out);
  std::wstring& getStatusText(std::wstring& out);

 private:
  void takeS2(const std::vector<unsigned char>& frame);
  void takeS1(const std::vector<unsigned char>& frame);

  std::uint32_t context;

  std::recursive_mutex statusLock;  // the S2 and S1 members
  std::uint8_t firstTextLength = 0;
  std::string firstText;
  std::uint8_t secondTextLength = 0;
  std::string secondText;
  std::uint32_t flags = 0;
  std::uint32_t s1Value = 0;
  std::uint32_t time = 0;  // s
  std::array<std::uint16_t, 2> s1Values{};
  std::uint16_t counter = 0;
  std::uint16_t firstCounter = 0;
  std::uint16_t s1Byte = 0;

  std::recursive_mutex recordLock;  // the LB and PB members
  LbStatusBlock lb;
  PbStatusBlock pb;
};

SONDREL_API CReadyStatusListener* CreateReadyStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                            std::uint32_t context);
