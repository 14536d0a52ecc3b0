#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"
#include "receiver/data_transfer.h"

// Follows a receiver file transfer through its status events: keeps a copy
// of the last one and posts, with wParam the receiver index and lParam 0,
//   kind 0 (overwrite?)             WM_APP+5135
//   kind 1 (append or overwrite?)   WM_APP+5136
//   kind 2 (in progress)            WM_APP+5137
//   kinds 3 and 4 (ended, done)     WM_APP+5138
// and nothing for any other kind; the copy tells 3 from 4. The post is made
// with the copy's lock held.
class SONDREL_API CDataTransferEventListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kTransferEventListener;

  CDataTransferEventListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::int32_t receiverIndex,
                             bool ownedByList);
  ~CDataTransferEventListener() override;

  // True for every transfer event, whatever its kind.
  bool handle(CMessageBase* message) override;
  // The flag given at creation.
  bool isOwnedByList() override;

  // A default event until the first comes.
  CDataTransferEvent getLastEvent();

 private:
  std::int32_t receiverIndex;
  bool ownedByList;
  CDataTransferEvent lastEvent;
  std::timed_mutex lock;
};

SONDREL_API CDataTransferEventListener* CreateDataTransferEventListener(
    std::shared_ptr<vrn::msgs::IEventSink> sink, std::int32_t receiverIndex, std::uint8_t ownedByList);
