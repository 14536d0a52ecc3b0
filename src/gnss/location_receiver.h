#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "device/record_services.h"
#include "device/win_loc_data.h"
#include "gnss/nmea_receiver.h"
#include "platform/export.h"

class GpsdLocationProvider;

namespace vrn::comm::nmea_gps {

// The location-provider receiver (device type 6): the controller's location
// provider stands in for a GNSS receiver. Instead of reading a port it posts
// a callback to the provider, queues the records the provider delivers on
// its own thread, and on the device thread turns each into the GGA, GST,
// GSA, GSV and RMC messages an NMEA receiver would give, with the same epoch
// state, so that the model cannot tell the two apart.
//
// The provider is the host's installed one (DefaultTaskDispatcher::
// setInstance); without one, a gpsd provider of the receiver's own when the
// device settings name gpsd's address; else the library's dispatcher, which
// refuses, and the receiver stays connecting. An empty record from the
// provider (its source lost) takes a ready receiver back to connecting; the
// next record makes it found and ready again.
class SONDREL_API CWinLocationReceiver : public CNmeaReceiver {
 public:
  static constexpr int kDeviceType = device_types::kLocationReceiver;
  static constexpr double kFixWindowS = 10.0;
  static constexpr double kSatelliteWindowS = 6.0;
  static constexpr std::size_t kGsaSlots = 24;
  static constexpr std::size_t kSatellitesPerGsv = 4;

  CWinLocationReceiver();
  ~CWinLocationReceiver() override;

  int GetDeviceType() override;
  // Drains the queue and converts every record; true.
  bool ProcessReceivedData(int budgetMs) override;
  // No test text, no answer expected.
  int BuildConnectionTest(char* buffer, int& expectedAnswerLength) override;
  // Any answer passes (0).
  int CheckConnectionTestReply(const char* answer) override;
  // There is no port to watch.
  bool MonitorsPort() override;
  // As the NMEA receiver's, but without the model's sink the message is
  // dropped at once.
  void OnMessage(CMessageBase* message) override;
  // Also brings a receiver whose provider lost its source back once records
  // come again: the device loop reads nothing while connecting.
  void WaitForWork(int ms, bool linkUp) override;

  void Connect(bool keepPort) override;
  void Disconnect(bool keepPort) override;
  // What Connect does: true when connected or already past disconnected;
  // false when the model is not attached or the provider refused (the
  // status then stays connecting).
  bool ConnectToProvider();

  // On the provider's thread: queues the record and wakes the device loop.
  void QueueRecord(std::shared_ptr<const vrn::location::WinLocData> record);
  // The messages of one record, dated by the UTC time given (seconds since
  // 1970), dispatched in order.
  void ConvertRecord(const vrn::location::WinLocData& record, std::int64_t utcSeconds);

 private:
  bool HasQueuedRecord();
  void ReleaseProvider();

  std::mutex queueLock;
  std::deque<std::shared_ptr<const vrn::location::WinLocData>> recordQueue;
  // The device thread's own.
  DefaultTaskDispatcher* provider = nullptr;
  std::int32_t posted = 0;
  bool sourceLost = false;
  // Destroyed first: its thread calls into the queue.
  std::unique_ptr<GpsdLocationProvider> ownProvider;
};

}  // namespace vrn::comm::nmea_gps

// GPS time less UTC, in seconds, at a UTC time (seconds since 1970).
SONDREL_API std::uint32_t GpsLeapSecondsAt(std::int64_t utcSeconds);
