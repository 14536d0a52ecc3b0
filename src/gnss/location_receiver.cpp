#include "gnss/location_receiver.h"

#include <climits>
#include <cmath>
#include <ctime>

#include "device/receiver_model.h"
#include "gnss/gpsd_location_provider.h"
#include "platform/app_settings.h"
#include "platform/trace.h"
#include "platform/vrn_math.h"
#include "receiver/nmea_messages.h"

namespace {

constexpr double kKnotsToKmh = 1.852;
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint32_t kThreeDimensional = 3;

// GPS time less UTC from each date on (UTC seconds since 1970).
constexpr struct {
  std::int64_t from;
  std::uint32_t seconds;
} kLeapSeconds[] = {
    {1136073600, 14},  // 2006-01-01
    {1230768000, 15},  // 2009-01-01
    {1341100800, 16},  // 2012-07-01
    {1435708800, 17},  // 2015-07-01
    {1483228800, 18},  // 2017-01-01
};

struct Calendar {
  int year;
  int month;  // 1 to 12
  int day;
  int hour;
  int minute;
  int second;
};

// Days since 1970-01-01 to the civil date (proleptic Gregorian).
Calendar CalendarOf(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year),
          static_cast<int>(month),
          static_cast<int>(day),
          static_cast<int>(rest / 3600),
          static_cast<int>(rest % 3600 / 60),
          static_cast<int>(rest % 60)};
}

// Cut to a whole number; what is not finite, or too large for one, is 0.
std::int32_t Whole(double value) {
  if (!std::isfinite(value) || value >= 2147483647.0 || value <= -2147483648.0) return 0;
  return static_cast<std::int32_t>(value);
}

bool Placed(std::uint32_t number) { return number >= 1 && number <= NmeaEpochState::kSlots; }

}  // namespace

std::uint32_t GpsLeapSecondsAt(std::int64_t utcSeconds) {
  std::uint32_t seconds = 13;
  for (const auto& row : kLeapSeconds)
    if (utcSeconds >= row.from) seconds = row.seconds;
  return seconds;
}

namespace vrn::comm::nmea_gps {

CWinLocationReceiver::CWinLocationReceiver() = default;

CWinLocationReceiver::~CWinLocationReceiver() {
  // No callback may reach the queue once it is gone.
  ReleaseProvider();
}

int CWinLocationReceiver::GetDeviceType() { return kDeviceType; }

int CWinLocationReceiver::BuildConnectionTest(char* buffer, int& expectedAnswerLength) {
  if (buffer != nullptr) buffer[0] = '\0';
  expectedAnswerLength = 0;
  return 0;
}

int CWinLocationReceiver::CheckConnectionTestReply(const char*) { return 0; }

bool CWinLocationReceiver::MonitorsPort() { return false; }

void CWinLocationReceiver::OnMessage(CMessageBase* message) {
  if (message == nullptr || statusSink.load() == nullptr) return;
  CNmeaReceiver::OnMessage(message);
}

void CWinLocationReceiver::Connect(bool) { ConnectToProvider(); }

bool CWinLocationReceiver::ConnectToProvider() {
  if (status.load() != ECS_DISCONNECTED) return true;
  if (!IsModelAttached()) return false;
  SetConnectionStatus(ECS_CONNECTING);
  ReleaseProvider();
  provider = DefaultTaskDispatcher::installed();
  if (provider == nullptr) {
    const std::string address = qfutils::GetDeviceSettings().gpsdAddress;
    std::string host;
    std::string port;
    if (!address.empty()) {
      if (GpsdLocationProvider::ParseAddress(address, host, port))
        ownProvider = std::make_unique<GpsdLocationProvider>(host, port);
      else
        vrnutils::TraceA("CWinLocationReceiver: the gpsd address setting is no address");
    }
    provider = ownProvider ? ownProvider.get() : &DefaultTaskDispatcher::instance();
  }
  posted = provider->post([this](DefaultTaskDispatcher::Record record) { QueueRecord(std::move(record)); });
  if (posted == 0) {
    ReleaseProvider();
    return false;
  }
  sourceLost = false;
  CNmeaReceiver::OnConnectionStatus(ECS_DEV_FOUND);
  return true;
}

void CWinLocationReceiver::Disconnect(bool keepPort) {
  ReleaseProvider();
  {
    // Records of this connection are not converted at the next.
    std::scoped_lock guard(queueLock);
    recordQueue.clear();
  }
  sourceLost = false;
  if (!keepPort) SetConnectionStatus(ECS_DISCONNECTING);
  SetConnectionStatus(ECS_DISCONNECTED);
}

void CWinLocationReceiver::ReleaseProvider() {
  if (provider != nullptr && posted != 0) provider->cancel(posted);
  posted = 0;
  provider = nullptr;
  ownProvider.reset();
}

void CWinLocationReceiver::QueueRecord(std::shared_ptr<const vrn::location::WinLocData> record) {
  {
    std::scoped_lock guard(queueLock);
    recordQueue.push_back(std::move(record));
  }
  locks->wakeUp.set();
}

bool CWinLocationReceiver::HasQueuedRecord() {
  std::scoped_lock guard(queueLock);
  return !recordQueue.empty();
}

bool CWinLocationReceiver::ProcessReceivedData(int) {
  for (;;) {
    std::shared_ptr<const vrn::location::WinLocData> record;
    {
      std::scoped_lock guard(queueLock);
      if (recordQueue.empty()) return true;
      record = std::move(recordQueue.front());
      recordQueue.pop_front();
    }
    if (!record) {
      // The provider lost its source: connecting until it delivers again.
      if (status.load() == ECS_DEVICE_READY) {
        sourceLost = true;
        SetConnectionStatus(ECS_CONNECTING);
        return true;
      }
      continue;
    }
    ConvertRecord(*record, static_cast<std::int64_t>(std::time(nullptr)));
  }
}

void CWinLocationReceiver::WaitForWork(int ms, bool linkUp) {
  CNmeaReceiver::WaitForWork(ms, linkUp);
  if (status.load() != ECS_CONNECTING) return;
  // The model sends no disconnect to a receiver that is connecting: one the
  // application no longer wants gives its callback back here.
  CReceiverModel* owner = GetModel();
  if (owner != nullptr && !owner->IsConnectRequested()) {
    Disconnect(true);
    return;
  }
  if (sourceLost && posted != 0 && HasQueuedRecord()) {
    sourceLost = false;
    CNmeaReceiver::OnConnectionStatus(ECS_DEV_FOUND);
  }
}

void CWinLocationReceiver::ConvertRecord(const vrn::location::WinLocData& record, std::int64_t utcSeconds) {
  const std::uint32_t leapSeconds = GpsLeapSecondsAt(utcSeconds);
  const std::int64_t gpsSeconds = utcSeconds + leapSeconds;
  const auto t = static_cast<double>(gpsSeconds);
  const Calendar calendar = CalendarOf(gpsSeconds);
  const auto inView =
      static_cast<std::int32_t>(record.inView.size() > INT32_MAX ? INT32_MAX : record.inView.size());
  const auto used =
      static_cast<std::int32_t>(record.used.size() > INT32_MAX ? INT32_MAX : record.used.size());
  NmeaEpochState& state = GetNmeaEpochState();
  std::mutex& epochLock = NmeaEpochStateLock();

  {
    std::scoped_lock guard(epochLock);
    int week = 0;
    double secondsOfWeek = 0.0;
    const int dayNumber = vrnmath::DayNumber(calendar.year, calendar.month, calendar.day);
    vrnmath::GpsTime(calendar.year, dayNumber, calendar.hour, calendar.minute, calendar.second, week,
                     secondsOfWeek);
    if (week > 0 && std::isfinite(secondsOfWeek)) {
      state.gpsWeek = static_cast<std::uint32_t>(week);
      state.timeOfWeek = secondsOfWeek * 1000.0;
    }
    state.leapSeconds = leapSeconds;
    state.ggaDecoded = 0;
    state.rmcDecoded = 0;
    state.gsvDecoded = 0;
  }

  NmeaGgaMessage gga;
  gga.timeOfWeek = t;
  gga.latitude = record.latitude;
  gga.longitude = record.longitude;
  gga.height = record.height;
  gga.satellitesUsed = used;
  gga.solutionType = static_cast<std::int32_t>(record.fixQuality);
  {
    std::scoped_lock guard(epochLock);
    state.ggaDecoded = 1;
    state.fixValidUntil = t + kFixWindowS;
  }
  OnMessage(&gga);

  NmeaGstMessage gst;
  gst.timeOfWeek = t;
  gst.latitudeError = record.horizontalAccuracy * kSqrt2;
  gst.longitudeError = record.horizontalAccuracy * kSqrt2;
  gst.altitudeError = record.verticalAccuracy;
  OnMessage(&gst);

  NmeaGsaMessage gsa;
  gsa.manualSelection = 0;
  gsa.fixType = kThreeDimensional;
  {
    std::scoped_lock guard(epochLock);
    for (std::size_t i = 0; i < record.used.size() && i < kGsaSlots; ++i) {
      const std::uint32_t number = record.used[i];
      gsa.satellites[i] = static_cast<std::int32_t>(number > INT32_MAX ? 0 : number);
      if (!Placed(number)) continue;
      NmeaSatelliteSlot& slot = state.slots[number - 1];
      slot.number = number;
      slot.used = 1;
    }
    state.gsaValidUntil = t + kSatelliteWindowS;
  }
  gsa.satellitesUsed = static_cast<std::uint32_t>(used);
  gsa.gpsSatellites = static_cast<std::uint32_t>(used);
  gsa.sbasSatellites = 0;
  gsa.glonassSatellites = 0;
  gsa.pdop = static_cast<float>(record.pdop);
  gsa.hdop = static_cast<float>(record.hdop);
  gsa.vdop = static_cast<float>(record.vdop);
  gsa.dopValid = 1;
  OnMessage(&gsa);

  if (inView > 0) {
    const auto perMessage = static_cast<std::int32_t>(kSatellitesPerGsv);
    const std::int32_t messages = (inView - 1) / perMessage + 1;
    std::size_t next = 0;
    bool ended = false;  // a number outside the slots ended the satellites
    for (std::int32_t k = 1; k <= messages; ++k) {
      NmeaGsvMessage gsv;
      gsv.gps = {messages, k, inView};
      gsv.glonass = {};
      std::uint32_t placed = 0;
      {
        std::scoped_lock guard(epochLock);
        state.gsvGroupComplete = k == messages ? 1 : 0;
        while (!ended && placed < kSatellitesPerGsv && next < record.inView.size()) {
          const vrn::location::WinLocData::SatelliteInView& s = record.inView[next];
          if (!Placed(s.number)) {
            ended = true;
            break;
          }
          gsv.satellites[placed] = {static_cast<std::int32_t>(s.number), Whole(s.elevation), Whole(s.azimuth),
                                    Whole(s.snr)};
          NmeaSatelliteSlot& slot = state.slots[s.number - 1];
          slot.number = s.number;
          slot.present = 1;
          slot.inView = 1;
          ++placed;
          ++next;
        }
        if (ended) state.gsvGroupComplete = 1;
        state.gsvDecoded = 1;
        state.gsvValidUntil = t + kSatelliteWindowS;
      }
      gsv.satellitesInSentence = placed;
      OnMessage(&gsv);
    }
  }

  NmeaRmcMessage rmc;
  rmc.timeOfWeek = t;
  rmc.statusValid = 1;
  rmc.latitude = record.latitude;
  rmc.longitude = record.longitude;
  rmc.height = record.height;
  rmc.heightValid = 1;
  rmc.speedKnots = record.speedKnots;
  rmc.speedKmh = record.speedKnots * kKnotsToKmh;
  rmc.course = record.course;
  const double radians = record.course * kDegreesToRadians;
  rmc.northVelocity = std::cos(radians) * rmc.speedKmh;
  rmc.eastVelocity = std::sin(radians) * rmc.speedKmh;
  rmc.upVelocity = 0.0;
  rmc.day = calendar.day;
  rmc.month = calendar.month;
  rmc.year = calendar.year % 100;
  rmc.variation = 0.0;
  rmc.modeCode = record.modeValid ? record.modeCode : 0;
  {
    std::scoped_lock guard(epochLock);
    state.rmcDecoded = 1;
  }
  OnMessage(&rmc);
}

}  // namespace vrn::comm::nmea_gps
