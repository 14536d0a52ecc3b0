#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"
#include "receiver/data_messages.h"

// Keeps the correction data links of one receiver as its latest "DL" message
// gave them and posts WM_APP+5028 (wParam the receiver index, lParam 0)
// after each. Every 5000 ms a callback timer checks the links: once at least
// 5000 ms passed since the last "DL", every age becomes the whole seconds
// since plus one, the event is posted again and the links are not aged
// again until the next "DL". Ticks are compared as unsigned 32-bit
// differences, so a wrapped tick count never makes old links young.
//
// The timer reaches the listener through a link that the listener revokes
// before it goes, never through a bare pointer, so a late call finds nothing
// and stops its timer.
class SONDREL_API CDataLinkListener : public CRTListener {
 public:
  using Record = CKVLMessage_DL::Record;
  // Finds the receiver model of an index (0 the first, 1 the second receiver).
  using ModelOfIndex = IReceiverModel* (*)(std::int32_t index);

  static constexpr ListId kList = ListId::kDlListener;
  static constexpr std::uint32_t kTimerId = 0x2711;
  static constexpr std::uint32_t kSecondReceiverTimerId = 0x12711;
  static constexpr std::uint32_t kAgeingPeriodMs = 5000;
  // The age an 'l' link may reach before its quality counts for nothing.
  static constexpr std::int32_t kSlowLinkAgeLimit = 60;
  static constexpr std::int32_t kLinkAgeLimit = 5;
  static constexpr char kSlowLink = 'l';

  CDataLinkListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::int32_t receiverIndex);
  ~CDataLinkListener() override;

  // True for a "DL" message.
  bool handle(CMessageBase* message) override;
  // True, as in the base, except to DataLinkMonitor::stop's own removal.
  bool isOwnedByList() override;

  std::int32_t getRecordCount();
  // False, leaving `record`, when index is not below the count.
  bool getRecord(std::int32_t index, Record& record);
  // The fresh link with the smallest age among those that are not 'l' and
  // counted messages (the first of equals), else the last 'l' link unless
  // excludeSlowLink. False when none is chosen. `unused` is not read.
  bool getBestRecord(Record& record, std::int32_t unused, bool excludeSlowLink);

  std::uint32_t getTimerId() const { return timerId; }

 private:
  friend class DataLinkMonitor;
  struct AgeingLink;

  static void OnAgeingTimer(std::uint32_t id, const std::any& context);
  void ageRecords();
  // Cuts the timer's way to this listener, then stops the timer. Waiting for
  // a call under way is left out when it may be looking the listener up:
  // the caller may hold the list's lock, and the call stops its own timer.
  void revokeAgeing(bool waitForCall);
  bool firstSlowLink(Record& record);

  std::int32_t receiverIndex;
  std::recursive_mutex lock;
  std::vector<Record> records;
  std::uint32_t updateTick = 0;  // 0 once the records were aged
  std::uint32_t timerId;
  std::shared_ptr<AgeingLink> ageing;
};

// 193. A listener that ages its links, or null when it cannot be made.
SONDREL_API CDataLinkListener* CreateDataLinkListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                      std::int32_t receiverIndex);

// Where the ageing timers and the monitors find a receiver's model. Returns
// the one it replaces.
SONDREL_API CDataLinkListener::ModelOfIndex RegisterDataLinkListener(
    CDataLinkListener::ModelOfIndex modelOfIndex);

// The application's holder of one receiver's data-link listener, called on
// the application's thread.
class SONDREL_API DataLinkMonitor {
 public:
  // 4.
  explicit DataLinkMonitor(std::int32_t receiverIndex);

  // 941. Makes the listener and puts it on the data-link list of the
  // receiver's model; false when it cannot, or when one is there already.
  bool start(std::shared_ptr<vrn::msgs::IEventSink> sink);
  // 947. Takes the listener off its list without the list deleting it,
  // stops its timer with no lock held (a call under way is waited for) and
  // deletes it: no call reaches it after this returns. A listener the list
  // no longer held is left to whoever took it.
  void stop();
  // 763. Mode 0: the first 'l' link. Any other mode: the best link, without
  // 'l' links for mode 1, its quality 0 in the copy when it is too old.
  bool getCurrentLink(CDataLinkListener::Record& record, std::int32_t mode);
  // 825.
  bool hasLinks();

  std::int32_t receiverIndex;
  CDataLinkListener* listener = nullptr;
};
