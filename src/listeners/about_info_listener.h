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

// What a receiver says about itself, gathered from the answers to its
// information script. A value type: the accessor hands out copies. Its
// passwords and PINs are kept as the receiver gave them and never traced.
struct SONDREL_API ReceiverAboutInfo {
  struct Bluetooth {
    std::string address;
    std::string name;
    std::string pin;
  };

  std::uint32_t modelKind = 0;
  std::string modelName;
  std::string receiverId;
  std::string serialNumber;
  std::string firmwareVersion;
  std::string hardwareVersion;
  std::string boardVersion;
  // The external, application, own and long-range modules all write this one.
  Bluetooth bluetooth;
  Bluetooth bluetooth2;  // never written by the listener
  std::string wlanName;
  std::string wlanAddress;
  std::string wlanMask;
  std::string wlanPassword;
  std::string networkPassword;
  std::string wlanMode;
  std::string wlanNetwork;
  std::string wlanNetworkPassword;
  std::string wlanNetworkAddress;
  std::string wlanHideSsid;
  std::string networkMac;
  // The six settings fields, emptied when the script starts its settings.
  std::string memoryCardBlocks;
  std::string memoryCardBlockSize;
  std::string parameterListing;
  std::string messageListing;
  std::string applicationListing;
  std::string headingListing;
  std::string cellImei;
  std::int32_t maxBlockSize = 512;
  // A code of the receiver model table (device/receiver_models.h).
  std::uint32_t modelCode = 0;
};

// Gathers the answers to the receiver information script ("ABOUT_" tags of
// text replies and of the NMEA receiver's own text replies) into one record
// and posts WM_APP+5003 with wParam what changed (1 model, 2 receiver id,
// 4 firmware, 7 script ended, 16 Wi-Fi mode, 32 settings listings complete)
// and lParam the context. Events are posted with the record's lock held.
class SONDREL_API CAboutInfoListener : public CRTListener {
 public:
  // The list that carries text replies and the NMEA receiver's text replies.
  static constexpr ListId kList = ListId::kReplyListener3;
  // A listing that reaches this many bytes takes no further answers until
  // the script starts its settings again; receivers stay far below it.
  static constexpr std::size_t kListingLimit = 1 << 20;

  CAboutInfoListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context, bool ownedByList);
  ~CAboutInfoListener() override;

  // True when the tag is one of the record's; false for other messages and
  // for "ABOUT_" tags of other answers.
  bool handle(CMessageBase* message) override;
  bool isOwnedByList() override;

  ReceiverAboutInfo getInfo();

 private:
  bool take(const std::string& tag, const std::string& body);

  std::recursive_mutex lock;
  ReceiverAboutInfo info;
  std::uint32_t context;
  std::uint8_t ownedByList;
  // Per listing (parameters, heading, messages, applications): at its limit.
  std::array<bool, 4> listingFull{};
};

// Whether the receiver answered the query tagged "OXA_AVAILABILITY":
// WM_APP+5022 with wParam 1 for a reply, 0 for an error reply.
class SONDREL_API COxaAvailabilityListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  explicit COxaAvailabilityListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~COxaAvailabilityListener() override;

  // True for every text and error reply, whatever its tag.
  bool handle(CMessageBase* message) override;
};

SONDREL_API CAboutInfoListener* CreateAboutInfoListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                        std::uint32_t context, bool ownedByList);
SONDREL_API COxaAvailabilityListener* CreateOxaAvailabilityListener(
    std::shared_ptr<vrn::msgs::IEventSink> sink);
