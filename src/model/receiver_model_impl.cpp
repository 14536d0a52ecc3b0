/*
 * Gathers what a receiver, NMEA source or total station reports into records the application can
 * read, and passes each message on to the listener lists. Each sink operation caches its message
 * first, then notifies its lists, then runs an after-step, so listeners find the data already in
 * place. Receiver and NMEA data build up in currentEpoch under dataLock, and the end of an epoch
 * turns it into lastEpoch under epochCopyLock. Satellite usage and station data have locks of
 * their own.
 */
#include "model/receiver_model_impl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <span>

#include "device/device_factory.h"
#include "device/device_proxy.h"
#include "device/station_data.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "receiver/machine_messages.h"
#include "receiver/messages.h"
#include "receiver/nmea_messages.h"
#include "receiver/position_messages.h"
#include "receiver/satellite_messages.h"

// Set from UO messages or from the NMEA parser's leap seconds. It is one value for the whole
// program, not one per model, and counts only once the flag below is set.
std::int32_t g_uoValue = 0;
std::uint8_t g_uoValueValid = 0;

namespace {

// Null until SetEchoListenerFactory is called; a model started before that gets no echo listener.
std::atomic<EchoListenerFactory> g_echoListenerFactory{nullptr};

// Neither a total station (0) nor device type 8 carries chunk frames.
bool TakesEchoListener(int deviceType) { return deviceType != 0 && deviceType != 8; }

constexpr double kDegreesPerRadian = 57.29577951308232;
// With this position kind the PS and XS counts are not taken.
constexpr std::uint32_t kKindWithOwnSatellites = 67;

// The filled entries of a per-constellation table, as a usage map.
ReceiverData::SatUsageMap MapOf(const SatelliteSystemTable& table, unsigned flags) {
  ReceiverData::SatUsageMap map;
  // Walks the six flags 1, 2, 4, 8, 16 and 32. Flags of 5 give entries for 1 and 4; a system
  // without its bit is left out, not entered as zero.
  for (unsigned flag = 1; flag <= 32; flag <<= 1)
    if ((flags & flag) != 0) map[flag] = table.at(flag);
  return map;
}

template <class Block, std::size_t N>
void CopyBlock(std::array<std::uint8_t, N>& out, const Block& block) {
  // The copy is byte for byte, so a block whose size no longer fits its array must stop the build.
  static_assert(sizeof(Block) == N);
  std::memcpy(out.data(), &block, N);
}

// The tilt record in its memory layout: the flag byte, three words, a
// 16-bit value and three floats, each at its natural alignment.
std::array<std::uint8_t, 32> LcBlockOf(const CKVLMessage_LC& lc) {
  // Zeroed first, so that the gaps at bytes 1 to 3 and 18 to 19 have a fixed content.
  std::array<std::uint8_t, 32> out{};
  const std::uint8_t flag = lc.getValue0();
  const std::uint16_t value4 = lc.getValue4();
  out[0] = flag;
  std::memcpy(out.data() + 4, lc.getWords().data(), 12);
  std::memcpy(out.data() + 16, &value4, 2);
  std::memcpy(out.data() + 20, lc.getFloats().data(), 12);
  return out;
}

// Position kinds of a GGA fix quality and of an RMC mode code.
std::uint32_t KindOfQuality(std::int32_t quality) {
  // Qualities not listed, such as 6 or 8, give 0, which CacheNmeaFix stores as no position.
  switch (quality) {
    case 1: case 5: case 7: return 1;
    case 2: case 9: return 2;
    case 3: return 3;
    case 4: return 4;
    default: return 0;
  }
}

std::uint32_t KindOfMode(std::uint32_t mode) {
  switch (mode) {
    case 0: case 2: case 3: case 4: return 1;
    case 1: return 2;
    default: return 0;
  }
}

// The message as the class its id names, the id asked once for all the
// classes a message is tried as.
template <class M>
M* MessageWithId(CMessageBase& message, std::int32_t id) {
  return MessageCarries<M>(id) ? MessageAs<M>(message) : nullptr;
}

// The sequence number of the next NMEA epoch end, for the whole program.
std::atomic<std::uint32_t> g_nmeaEpochCount{0};

}  // namespace

// ---- The model the application gets -----------------------------------------

CReceiverModelImpl::CReceiverModelImpl() = default;

// Stops here, while the caches and locks of this class still exist; its members are destroyed
// right after this body.
CReceiverModelImpl::~CReceiverModelImpl() { Stop(); }

std::unique_ptr<CComDevice> CReceiverModelImpl::MakeDevice(int deviceType) {
  return DeviceFactory::CreateDevice(deviceType, this);
}

bool CReceiverModelImpl::Start() {
  if (IsThreadRunning()) return true;
  const int type = GetConnectionParams()->deviceType;
  // The old listener holds a plain pointer to the old device's message handler, so it has to go
  // before SetDevice replaces that device.
  ReleaseEchoListener();
  {
    std::scoped_lock guard(dataLock);
    currentEpoch.Reset();
  }
  {
    std::scoped_lock guard(stateLock);
    stationState = ReceiverStateRecord();
  }
  std::unique_ptr<CComDevice> device = MakeDevice(type);
  const bool made = device != nullptr;
  // Added before the thread starts, so that no chunk frame passes it by.
  const EchoListenerFactory makeEchoListener = g_echoListenerFactory.load();
  // Null when there is no device or when the device takes no messages; either way no echo listener
  // is made.
  auto* messageSink = dynamic_cast<IReceiverMessageHandler*>(device.get());
  if (made && makeEchoListener != nullptr && messageSink != nullptr && TakesEchoListener(type)) {
    CRTListener* listener = makeEchoListener(messageSink);
    if (listener != nullptr && AddChunkListener(listener)) echoListener.store(listener);
  }
  // Hands the ownership over, which is why the device pointer must not be used below and the
  // outcome was noted in "made" before.
  deviceProxy->SetDevice(device.release());
  // Without a device the thread could not reach the model: none is started
  // and commands keep waiting.
  if (!made) {
    HoldCommands();
    return false;
  }
  return StartThread();
}

void CReceiverModelImpl::ReleaseEchoListener() {
  // The list deletes it: it is the list's to own.
  CRTListener* listener = echoListener.exchange(nullptr);
  // The exchange above empties the pointer in one step, so a second call finds null and does not
  // remove the listener twice.
  if (listener != nullptr) RemoveChunkListener(listener);
}

void SetEchoListenerFactory(EchoListenerFactory factory) { g_echoListenerFactory.store(factory); }

// Reports true in every case, also for a null message, which reaches no listener.
bool CReceiverModelImpl::OnMessage(CMessageBase* message) {
  if (message != nullptr) List(ListId::kDeviceEventListener).Notify(message);
  return true;
}

void CReceiverModelImpl::OnEpochMarker(CMessageBase& message) {
  const std::int32_t id = message.id();
  // Opens the epoch. PG, LC and SG records and the time of a GT are cached only from here until
  // EndEpoch.
  if (id == message_ids::kTilde) inEpoch = true;
  // Closed before the lists are notified, so that a listener told of the end reads the finished
  // epoch from lastEpoch.
  if (id == message_ids::kEpochEnd) EndEpoch(message);
  if (id == message_ids::kEpochEnd || id == message_ids::kTilde)
    NotifyLists(message, {ListId::kDataListener, ListId::kEpochListener});
  else
    NotifyLists(message, {ListId::kEpochListener});
}

void CReceiverModelImpl::EndEpoch(CMessageBase& marker) {
  // Held to the end, so that whoever takes this lock sees lastEpoch with the additions below.
  // dataLock is needed only while the epoch is moved over.
  std::scoped_lock copying(epochCopyLock);
  {
    std::scoped_lock data(dataLock);
    if (const auto* end = MessageAs<CKVLMessage_EpochEnd>(marker))
      currentEpoch.epochSequence = static_cast<std::int32_t>(end->getSequenceNumber());
    lastEpoch = std::move(currentEpoch);
    // A moved-from record has no defined content, so it is reset before the next epoch builds on
    // it.
    currentEpoch.Reset();
  }
  // Falls back on the satellites counted from the SI and SS messages when the epoch itself brought
  // no usage.
  if (lastEpoch.satUsageValid == 0) {
    std::scoped_lock satellites(satelliteLock);
    ReceiverData::SatUsageMap map;
    if (satelliteUsage.CountUsed(map)) lastEpoch.SetSatUsageOnce(std::move(map));
  }
  // The settings are copied under their lock: asked only for an epoch they change.
  if (lastEpoch.hasPosition == 0 && lastEpoch.lcValid != 0 &&
      qfutils::GetDeviceSettings().neutralEpochValues) {
    // An epoch with a tilt record but no position is filled with fixed values: position kind 1 at
    // 0, 0, 0, DOP values of 1, accuracies of 0.01 and no velocity.
    lastEpoch.SetSp(1.0, 1.0, 1.0, 0.0, 0.0, 0.0);
    lastEpoch.SetPosition(1, 0.0, 0.0, 0.0);
    lastEpoch.SetDop(1.0, 1.0, 1.0);
    lastEpoch.SetAccuracy(0.01, 0.01);
    lastEpoch.velocityValid = 1;
    lastEpoch.velocity = {};
  }
  inEpoch = false;
}

void CReceiverModelImpl::CacheReceiverMessage(CMessageBase& message) {
  // The id is read once and tried against one class after another; the first class that fits takes
  // the message, and an unknown id changes nothing.
  const std::int32_t id = message.id();
  if (const auto* pg = MessageWithId<CKVLMessage_PG>(message, id)) {
    if (!inEpoch) return;
    std::scoped_lock data(dataLock);
    // The message has its angles in radians and the epoch in degrees: 0.5 becomes about 28.648.
    // The height is taken unchanged.
    currentEpoch.SetPosition(pg->getSolutionType(), pg->getLatitude() * kDegreesPerRadian,
                             pg->getLongitude() * kDegreesPerRadian, pg->getHeight());
  } else if (const auto* lc = MessageWithId<CKVLMessage_LC>(message, id)) {
    if (!inEpoch) return;
    std::scoped_lock data(dataLock);
    currentEpoch.lcBlock = LcBlockOf(*lc);
    currentEpoch.lcValid = 1;
  } else if (MessageWithId<CKVLMessage_ND>(message, id) != nullptr) {
    CacheLaserHeight(message);
  } else if (const auto* vg = MessageWithId<CKVLMessage_VG>(message, id)) {
    std::scoped_lock data(dataLock);
    const auto& v = vg->getValues();
    currentEpoch.velocity = {v[0], v[1], v[2]};
    currentEpoch.velocityValid = 1;
  } else if (const auto* dp = MessageWithId<CKVLMessage_DP>(message, id)) {
    std::scoped_lock data(dataLock);
    const auto& v = dp->getValues();
    currentEpoch.SetDop(v[0], v[1], v[2]);
  } else if (const auto* sp = MessageWithId<CKVLMessage_SP>(message, id)) {
    std::scoped_lock data(dataLock);
    const auto& v = sp->getValues();
    // Six of the values are kept; those at index 3 and 6 are passed over.
    currentEpoch.SetSp(v[0], v[1], v[2], v[4], v[5], v[7]);
  } else if (const auto* sg = MessageWithId<CKVLMessage_SG>(message, id)) {
    if (!inEpoch) return;
    std::scoped_lock data(dataLock);
    const auto& v = sg->getValues();
    currentEpoch.SetAccuracy(v[0], v[1]);
  } else if (const auto* gt = MessageWithId<CKVLMessage_GT>(message, id)) {
    const std::uint32_t time = gt->getValue0();
    if (inEpoch) {
      std::scoped_lock data(dataLock);
      currentEpoch.msOfWeek = time;
      currentEpoch.week = gt->getValue1();
      currentEpoch.timeValid = 1;
    }
    {
      // Ageing runs outside an epoch too, since the satellite list lives across epochs.
      std::scoped_lock satellites(satelliteLock);
      satelliteUsage.UpdateAge(time);
    }
    // Kept for the next SI message, which needs a time to start its list with.
    lastTime = time;
    timeSeen = true;
  } else if (const auto* ps = MessageWithId<CKVLMessage_PS>(message, id)) {
    std::scoped_lock data(dataLock);
    // The kind comes from a position cached earlier in the same epoch, so counts that arrive ahead
    // of that position are still taken.
    if (currentEpoch.positionKind != kKindWithOwnSatellites)
      currentEpoch.SetSatUsageOnce(MapOf(ps->getSystems(), ps->getSystemMask()));
  } else if (const auto* xs = MessageWithId<CKVLMessage_XS>(message, id)) {
    std::scoped_lock data(dataLock);
    if (currentEpoch.positionKind != kKindWithOwnSatellites)
      currentEpoch.SetSatUsageOnce(MapOf(xs->getSystems(), xs->getSystemMask()));
  } else if (const auto* me = MessageWithId<CKVLMessage_ME>(message, id)) {
    // The class stands for several ids. A kME block is stored without a validity check, the others
    // only when valid: kM1 in the first block, the rest in the second.
    if (me->id() == message_ids::kME) {
      {
        std::scoped_lock data(dataLock);
        CopyBlock(currentEpoch.meBlock, me->getBlock());
        currentEpoch.meValid = 1;
      }
      // Logged after the lock is released, so that readers of the epoch do not wait for it.
      me->logStatuses();
    } else if (me->isValid()) {
      std::scoped_lock data(dataLock);
      const bool first = me->id() == message_ids::kM1;
      CopyBlock(first ? currentEpoch.m1Block : currentEpoch.m2Block, me->getBlock());
      (first ? currentEpoch.m1Valid : currentEpoch.m2Valid) = 1;
    }
  } else if (const auto* dn = MessageWithId<CKVLMessage_DN>(message, id)) {
    // The class can match with another id; such a message is not cached.
    if (dn->id() != message_ids::kDN) return;
    std::scoped_lock data(dataLock);
    CopyBlock(currentEpoch.dnBlock, dn->getBlock());
    currentEpoch.dnValid = 1;
  } else if (const auto* mw = MessageWithId<CKVLMessage_MW>(message, id)) {
    std::scoped_lock data(dataLock);
    static_assert(sizeof(MachineMWBlock) == sizeof(currentEpoch.mwWords));
    std::memcpy(currentEpoch.mwWords.data(), &mw->getBlock(), sizeof(currentEpoch.mwWords));
    currentEpoch.mwValid = 1;
  } else if (const auto* uo = MessageWithId<CKVLMessage_UO>(message, id)) {
    std::scoped_lock data(dataLock);
    // The offset byte is signed.
    const int offset = uo->getValue0();
    // Maps 128 to 255 onto the negative numbers: 238 becomes -18, while 18 stays 18.
    g_uoValue = offset >= 128 ? offset - 256 : offset;
    g_uoValueValid = 1;
  } else if (const auto* pi = MessageWithId<CKVLMessage_PI>(message, id)) {
    std::scoped_lock data(dataLock);
    currentEpoch.piFlag = pi->flagBit() ? 1 : 0;
    currentEpoch.piValid = 1;
  } else if (const auto* si = MessageWithId<CKVLMessage_SI>(message, id)) {
    // Without a GT there is no time to start the list with, so the satellites are not taken.
    if (!timeSeen) return;
    std::scoped_lock satellites(satelliteLock);
    // Starts a new list at the last GT time; the statuses of a following SS are appended to it, so
    // the order SI, then SS matters.
    satelliteUsage.StartList(lastTime);
    satelliteUsage.SetSatellites(si->getSatellites());
  } else if (const auto* ss = MessageWithId<CKVLMessage_SS>(message, id)) {
    if (!timeSeen || !ss->isValid()) return;
    const std::span<const std::uint8_t> statuses = ss->getPayload();
    if (statuses.empty()) return;
    std::scoped_lock satellites(satelliteLock);
    satelliteUsage.AppendStatuses(statuses, static_cast<std::int64_t>(statuses.size()));
  }
}

void CReceiverModelImpl::CacheLaserHeight(CMessageBase& message) {
  // Dereferenced without a check: the caller has already found the message to be an ND.
  const auto& nd = *MessageAs<CKVLMessage_ND>(message);
  if (!CReceiverModel::IsDeviceAltMode()) return;
  const LaserHeightFlags& flags = nd.getFlags();
  // One of these four flags has to be set. The position flag or an error flag alone does not
  // replace the cached status.
  if (!flags.transmitterHeight && !flags.verticalAngle && !flags.channel && !flags.usable) return;
  LaserHeightStatus status;
  status.lon = nd.getRecord().lon;
  status.vAngle = nd.getRecord().vAngle;
  status.chan = nd.getRecord().chan;
  status.transmitterHeight = flags.transmitterHeight ? 1 : 0;
  status.verticalAngle = flags.verticalAngle ? 1 : 0;
  status.channel = flags.channel ? 1 : 0;
  status.position = flags.position ? 1 : 0;
  status.usable = flags.usable ? 1 : 0;
  status.heightDifferenceError = flags.heightDifferenceError ? 1 : 0;
  status.distanceError = flags.distanceError ? 1 : 0;
  status.cornerError = flags.cornerError ? 1 : 0;
  status.otherError = flags.otherError ? 1 : 0;
  // The status is put together first, so the lock covers only the store.
  std::scoped_lock data(dataLock);
  currentEpoch.SetNdStatus(status);
}

// ---- Total stations ------------------------------------------------------------

void CReceiverModelImpl::CacheStationData(CMessageBase& message) {
  const auto* data = MessageAs<CStationDataMessage>(message);
  if (data == nullptr) return;
  const StationDataBlock& block = data->block;
  std::scoped_lock state(stateLock);
  ReceiverStateRecord& s = stationState;
  // Cleared first, so that a value missing from this message does not live on from an earlier one.
  s = ReceiverStateRecord();
  for (std::size_t i = 0; i < block.values.size(); ++i) {
    // A missing value keeps its default and its present mark stays unset, which tells it from a
    // measured zero.
    if (!block.valuesPresent[i]) continue;
    s.values[i] = block.values[i];
    s.valuesPresent[i] = 1;
  }
  s.statusA = block.status[0];
  s.statusB = block.status[1];
  s.statusC = block.status[2];
  s.statusD = block.status[3];
  s.statusE = block.status[4];
  s.statusF = block.status[5];
  s.statusG = block.status[6];
  if (block.word1Present) {
    s.word1 = block.word1;
    s.word1Present = 1;
  }
  if (block.word2Present) {
    s.word2 = block.word2;
    s.word2Present = 1;
  }
  if (block.modePresent) {
    // Mode 1 gives 1 and any other mode 0. flagPresent tells that 0 from a message without a mode.
    s.flag = block.mode == 1 ? 1 : 0;
    s.flagPresent = 1;
  }
  if (block.word3Present) {
    s.word3 = block.word3;
    s.word3Present = 1;
  }
  if (block.word4Present) {
    s.word4 = block.word4;
    s.word4Present = 1;
  }
  if (block.word5Present) {
    s.word5 = block.word5;
    s.word5Present = 1;
  }
  // The time of arrival by the local tick count, not a time from the station.
  s.receivedTick = platform::GetTickCount();
  s.word6 = block.word6;
  s.word7 = block.word7;
  s.word8 = block.word8;
  s.word9 = block.word9;
  s.word10 = block.word10;
  s.word11 = block.word11;
  s.word12 = block.word12;
  s.key = block.sequenceNumber;
  // Runs with stateLock still held, so the stored state is the one just built.
  StoreStationState(s);
}

// ---- NMEA sources ----------------------------------------------------------------

// The parser's time, once it knows the week; under the data lock. A time
// beyond the week is no time of the week and is not taken.
void CReceiverModelImpl::TakeNmeaTime() {
  NmeaEpochState parser;
  {
    std::scoped_lock epoch(NmeaEpochStateLock());
    const NmeaEpochState& state = GetNmeaEpochState();
    parser.gpsWeek = state.gpsWeek;
    parser.timeOfWeek = state.timeOfWeek;
    parser.leapSeconds = state.leapSeconds;
  }
  // Week 0 stands for a week not known yet. The range test is negated as a whole, so that a time
  // that is not a number is turned away as well; a time of exactly 0 is not taken either.
  if (parser.gpsWeek == 0 || !(parser.timeOfWeek > 0.0 && parser.timeOfWeek < SatelliteUsage::kWeekMs)) return;
  // Cuts off the fraction: 345600500.7 becomes 345600500.
  currentEpoch.msOfWeek = static_cast<std::uint32_t>(parser.timeOfWeek);
  currentEpoch.week = parser.gpsWeek;
  currentEpoch.timeValid = 1;
  g_uoValue = static_cast<std::int32_t>(parser.leapSeconds);
  g_uoValueValid = 1;
}

void CReceiverModelImpl::CacheNmeaFix(CMessageBase& message, std::int32_t ownId) {
  // Only the three limits are copied, and the parser's lock is released before dataLock is taken.
  // TakeNmeaTime locks the parser's state inside dataLock, so holding the two the other way round
  // here could deadlock.
  NmeaEpochState parser;
  {
    std::scoped_lock epoch(NmeaEpochStateLock());
    const NmeaEpochState& state = GetNmeaEpochState();
    parser.gsvValidUntil = state.gsvValidUntil;
    parser.gsaValidUntil = state.gsaValidUntil;
    parser.fixValidUntil = state.fixValidUntil;
  }
  std::scoped_lock data(dataLock);
  TakeNmeaTime();
  const bool rmc = ownId == message_ids::kNmeaRmc;
  // A message with another id than the operation's own does not start an epoch; it only fills one
  // that has no position kind yet.
  const bool own = message.id() == ownId;
  if (own) {
    // The epoch starts afresh; what is still valid at its time is kept.
    const ReceiverData copy = currentEpoch;
    // Whole seconds of the week.
    const std::uint32_t seconds = copy.timeValid != 0 && g_uoValueValid != 0 ? copy.msOfWeek / 1000 : 0;
    // 345600500 ms gives 345600. With no time or no leap seconds t is 0, so any limit above 0
    // keeps its data. A limit equal to t has run out.
    const auto t = static_cast<double>(seconds);
    currentEpoch.Reset();
    if (parser.gsvValidUntil > t && copy.satUsageValid != 0) currentEpoch.SetSatUsageOnce(copy.satUsage);
    if (parser.gsaValidUntil > t && copy.dopValid != 0) {
      currentEpoch.SetDop(copy.dop[0], copy.dop[1], copy.dopNorm);
      // Kept for RMC alone, so that the max below can hold on to a better kind from an earlier
      // GGA. With quality 4 and then RMC mode 0 the kind stays 4 instead of falling to 1.
      if (rmc) currentEpoch.positionKind = copy.positionKind;
    }
    if (parser.fixValidUntil > t && copy.timeValid != 0 && g_uoValueValid != 0) {
      currentEpoch.week = copy.week;
      currentEpoch.msOfWeek = copy.msOfWeek;
      currentEpoch.timeValid = 1;
    }
    // The accuracy has no limit of its own and is carried over whenever there is one.
    if (copy.accuracyValid != 0) {
      currentEpoch.accuracy = copy.accuracy;
      currentEpoch.accuracyValid = 1;
    }
  } else if (currentEpoch.positionKind != 0) {
    return;
  }
  if (const auto* gga = MessageAs<NmeaGgaMessage>(message)) {
    const std::uint32_t kind = KindOfQuality(gga->solutionType);
    // Kind 0 also clears the coordinates, so an old position does not remain beside it.
    if (kind == 0)
      currentEpoch.SetPosition(0, 0.0, 0.0, 0.0);
    else
      currentEpoch.SetPosition(kind, gga->latitude, gga->longitude, gga->height);
  } else if (const auto* fix = MessageAs<NmeaRmcMessage>(message)) {
    const std::uint32_t kind = KindOfMode(fix->modeCode);
    if (kind == 0)
      currentEpoch.SetPosition(0, 0.0, 0.0, 0.0);
    else if (fix->heightValid == 0)
      currentEpoch.SetPosition(0, fix->latitude, fix->longitude, 0.0);
    else
      currentEpoch.SetPosition(std::max(kind, currentEpoch.positionKind), fix->latitude, fix->longitude,
                               fix->height);
    // Taken even when the mode gives no position.
    currentEpoch.velocity = {fix->northVelocity, fix->eastVelocity, fix->upVelocity};
    currentEpoch.velocityValid = 1;
  }
}

void CReceiverModelImpl::EndNmeaEpoch(CMessageBase& message) {
  // A copy: the parser of another receiver may write the state meanwhile.
  NmeaEpochState parser;
  {
    std::scoped_lock epoch(NmeaEpochStateLock());
    parser = GetNmeaEpochState();
  }
  const std::int32_t id = message.id();
  // GSV sentences come in groups, and only the one that completes its group may close the epoch.
  const bool closes = id == message_ids::kNmeaGga || id == message_ids::kNmeaRmc ||
                      (id == message_ids::kNmeaGsv && parser.gsvGroupComplete != 0);
  // All three sentence kinds must have been decoded, in whatever order. With GGA, RMC and then a
  // GSV group, the last GSV closes the epoch; if RMC comes last, that one does.
  if (!closes || parser.gsvDecoded == 0 || parser.ggaDecoded == 0 || parser.rmcDecoded == 0) return;

  // Per system: listed (in view) and used, from the parser's table.
  struct Sums {
    unsigned used = 0;
    unsigned inView = 0;
  };
  Sums gps, glonass, sbas;
  for (const NmeaSatelliteSlot& slot : parser.slots) {
    // Numbers up to 32 go to the first sum, 33 to 64 to sbas and 65 upwards to glonass.
    Sums& sums = slot.number > 64 ? glonass : slot.number >= 33 ? sbas : gps;
    sums.used += slot.used;
    sums.inView += slot.inView;
  }
  const auto counts = [](const Sums& sums) {
    // The parser only knows which satellites are in view, so that sum fills the first two counts
    // alike.
    const auto view = static_cast<std::uint8_t>(sums.inView);
    return ReceiverData::SatUsageCounts{view, view, static_cast<std::uint8_t>(sums.used)};
  };
  ReceiverData::SatUsageMap map;
  map[1] = counts(gps);
  map[2] = counts(glonass);
  map[4] = counts(sbas);
  // The entry exists with zero counts, since the slots are sorted into three systems only.
  map[8] = {};
  {
    std::scoped_lock copying(epochCopyLock);
    std::scoped_lock data(dataLock);
    currentEpoch.SetSatUsageOnce(map);
    // Copied, not moved: currentEpoch goes on, and the next GGA or RMC decides which of its parts
    // are still valid.
    lastEpoch = currentEpoch;
  }
  // The sentences have no end marker that listeners could wait for, so one is made here. The first
  // number is 0, and all models draw from the same counter.
  CKVLMessage_EpochEnd end;
  end.setSequenceNumber(g_nmeaEpochCount.fetch_add(1));
  // Sent after both locks are released, so that a listener can read the epoch from its callback.
  // The satellite flags are reset only once the listeners have returned.
  NotifyLists(end, {ListId::kEpochListener});
  ResetNmeaSatelliteFlags();
}

// ---- Sink operations -----------------------------------------------------------

bool CReceiverModelImpl::BeforeLists(ReceiverOperation, CMessageBase& message) {
  CacheReceiverMessage(message);
  return true;
}

bool CReceiverModelImpl::BeforeLists(StationOperation operation, CMessageBase& message) {
  // Other station operations leave the cache alone and go straight on to their lists.
  if (operation == &IStationDeviceSink::OnStationData) CacheStationData(message);
  return true;
}

bool CReceiverModelImpl::BeforeLists(NmeaOperation operation, CMessageBase& message) {
  // Compares member pointers, so one function can serve all NMEA operations. Returning false keeps
  // the message from the lists and skips AfterLists too.
  if (operation == &INmeaDeviceSink::OnGGA) {
    CacheNmeaFix(message, message_ids::kNmeaGga);
  } else if (operation == &INmeaDeviceSink::OnRMC) {
    CacheNmeaFix(message, message_ids::kNmeaRmc);
  } else if (operation == &INmeaDeviceSink::OnGRS) {
    // Only the parser's time is of use here; TakeNmeaTime expects dataLock to be held.
    std::scoped_lock data(dataLock);
    TakeNmeaTime();
  } else if (operation == &INmeaDeviceSink::OnGSA) {
    const auto* gsa = MessageAs<NmeaGsaMessage>(message);
    if (gsa == nullptr) return true;
    // Without a fix the sentence tells nothing, not even its listeners.
    if (gsa->fixType == NmeaGsaMessage::kNoFix) return false;
    if (gsa->satellitesUsed >= 1 && gsa->dopValid != 0) {
      std::scoped_lock data(dataLock);
      currentEpoch.SetDop(gsa->hdop, gsa->vdop, gsa->pdop);
      // Estimates the accuracy from the DOP values: an hdop of 1.2 gives 3.0 and a vdop of 2.0
      // gives 8.0. GST writes the same fields, so the sentence that comes later counts.
      currentEpoch.SetAccuracy(gsa->hdop * 2.5, gsa->vdop * 4.0);
    }
  } else if (operation == &INmeaDeviceSink::OnGST) {
    if (const auto* gst = MessageAs<NmeaGstMessage>(message)) {
      std::scoped_lock data(dataLock);
      // Joins the two horizontal errors into one length: 3 and 4 give 5.
      currentEpoch.SetAccuracy(std::hypot(gst->latitudeError, gst->longitudeError), gst->altitudeError);
    }
  }
  return true;
}

bool CReceiverModelImpl::BeforeLists(AuxOperation, CMessageBase&) { return true; }

void CReceiverModelImpl::AfterLists(NmeaOperation, CMessageBase& message) {
  // Runs after the lists, so the sentence that closes an epoch reaches its own listeners before
  // the epoch end does. Text sentences cannot close one.
  if (message.id() != message_ids::kNmeaText) EndNmeaEpoch(message);
}

// Writes one member function for each route in the included table. The type of the member pointer
// picks the BeforeLists and AfterLists overload, so each interface used there needs a fitting
// pair. The using line lets the table name its lists without a prefix.
#define SONDREL_SINK_ROUTE(Interface, Operation, ...)                     \
  void CReceiverModelImpl::Operation(CMessageBase& message) {             \
    if (!BeforeLists(&Interface::Operation, message)) return;             \
    using enum ListId;                                                    \
    NotifyLists(message, std::initializer_list<ListId>{__VA_ARGS__});     \
    AfterLists(&Interface::Operation, message);                           \
  }
#include "model/sink_routes.def"
#undef SONDREL_SINK_ROUTE
