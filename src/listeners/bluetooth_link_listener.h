#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"
#include "platform/vrn_string.h"

// The records of the receiver's own Bluetooth module and its long-range
// links, as the link messages carry them.

using LinkAddress = std::array<std::uint8_t, 6>;

// One current link, from "Bs".
struct SONDREL_API LinkStateEntry {
  std::uint32_t portType = 0;
  std::int8_t linkCharacter = 0;
  LinkAddress address{};
  std::int8_t signal = 0;    // dBm
  std::uint8_t quality = 0;  // percent
};

// One link event, from "BE".
struct SONDREL_API LinkEventRecord {
  std::uint32_t openFlag = 0;  // only its low byte is shown
  // 1 connection established, 2 closed, 3 failed.
  std::uint32_t eventCode = 0;
  LinkAddress address{};
  std::uint8_t connectFlag = 0;
};

// One device found by an inquiry, from "BD".
struct SONDREL_API LinkInquiryDevice {
  std::uint8_t deviceCount = 0;  // devices in the inquiry
  std::uint8_t index = 0;        // 1 for the first
  LinkAddress address{};
  std::uint32_t classOfDevice = 0;
  CVrnStringA name;
  std::int8_t signal = 0;    // dBm
  std::uint8_t quality = 0;  // percent
};

// One long-range session record, from "SD"; the two 8-bit values and the
// 16-bit value are kept as received.
struct SONDREL_API LinkSessionRecord {
  LinkAddress address{};
  double currentLatitude = 0;
  double currentLongitude = 0;
  double currentHeight = 0;
  std::uint8_t value1 = 0;
  std::uint8_t value2 = 0;
  double markLatitude = 0;
  double markLongitude = 0;
  double markHeight = 0;
  std::uint16_t value3 = 0;
  CVrnStringA comment;
};

// The text of a link event code: "Unknown" for any code but 1 to 3.
SONDREL_API const char* BluetoothLinkEventName(std::uint32_t eventCode);

// Keeps what the receiver's Bluetooth module last reported: its links, its
// last link event, the devices of the current inquiry and the session
// records, and tells the application of each:
//   Bs  WM_APP+5040  (context, 0)
//   BE  WM_APP+5041  (context, 0)
//   BD  WM_APP+5042  (inquiry list length, context)
//   SD  WM_APP+5043  (session list length, context)
// A "BD" of index 1 starts a new inquiry list; the reply tagged "BT_AK_INQ"
// empties both lists and posts nothing. The lists are capped far above what
// a receiver sends between resets; past a cap the oldest entry goes.
// Accessors run on the application's thread and copy under the lock.
class SONDREL_API CBluetoothLinkListener : public CRTListener {
 public:
  // The bs list: its listeners hear the replies too.
  static constexpr ListId kList = ListId::kBsListener;
  // An inquiry counts its devices in 8 bits.
  static constexpr std::size_t kMaxInquiryDevices = 255;
  static constexpr std::size_t kMaxSessions = 4096;

  // A session entry: its state word (1 session data, 0 finished) and record.
  struct SessionEntry {
    std::uint32_t state = 0;
    LinkSessionRecord record;
  };

  CBluetoothLinkListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CBluetoothLinkListener() override;

  bool handle(CMessageBase* message) override;
  // False: whoever created it destroys it.
  bool isOwnedByList() override;

  std::vector<LinkStateEntry> getLinks();
  LinkEventRecord getLastEvent();
  // False, and out unchanged, when n is past the end.
  bool getInquiryDevice(std::size_t n, LinkInquiryDevice& out);
  bool getSession(std::size_t n, std::uint32_t& state, LinkSessionRecord& out);

 private:
  bool OnLinks(CMessageBase& message);
  bool OnEvent(CMessageBase& message);
  bool OnInquiryDevice(CMessageBase& message);
  bool OnSession(CMessageBase& message);
  void ClearLists();

  std::uint32_t context;
  std::recursive_mutex lock;
  std::vector<LinkStateEntry> links;
  LinkEventRecord lastEvent;
  std::vector<LinkInquiryDevice> inquiry;
  std::vector<SessionEntry> sessions;
  // A cap was met since the last reset: traced once.
  bool inquiryCapTraced = false;
  bool sessionCapTraced = false;
};

SONDREL_API CBluetoothLinkListener* CreateBluetoothLinkListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                                std::uint32_t context);
