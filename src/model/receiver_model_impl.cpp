#include "model/receiver_model_impl.h"

#include <cstring>
#include <span>
#include <type_traits>

#include "device/device_factory.h"
#include "device/device_proxy.h"
#include "receiver/machine_messages.h"
#include "receiver/messages.h"
#include "receiver/position_messages.h"
#include "receiver/satellite_messages.h"

std::int32_t g_uoValue = 0;
std::uint8_t g_uoValueValid = 0;

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// With this position kind the PS and XS counts are not taken.
constexpr std::uint32_t kKindWithOwnSatellites = 67;
constexpr std::int32_t kMachineStatus = 11;
constexpr std::int32_t kMachineHead = 12;

// The filled entries of a per-constellation table, as a usage map.
ReceiverData::SatUsageMap MapOf(const SatelliteSystemTable& table, unsigned flags) {
  ReceiverData::SatUsageMap map;
  for (unsigned flag = 1; flag <= 32; flag <<= 1)
    if ((flags & flag) != 0) map[flag] = table.at(flag);
  return map;
}

template <class Block, std::size_t N>
void CopyBlock(std::array<std::uint8_t, N>& out, const Block& block) {
  static_assert(sizeof(Block) == N);
  std::memcpy(out.data(), &block, N);
}

// The message as its class, when it is one; null otherwise.
template <class M>
const M* As(const CMessageBase& message) {
  return dynamic_cast<const M*>(&message);
}

}  // namespace

// ---- The model the application gets -----------------------------------------

CReceiverModelImpl::CReceiverModelImpl() = default;

CReceiverModelImpl::~CReceiverModelImpl() { Stop(); }

std::unique_ptr<CComDevice> CReceiverModelImpl::MakeDevice(int deviceType) {
  return DeviceFactory::CreateDevice(deviceType, this);
}

bool CReceiverModelImpl::Start() {
  if (IsThreadRunning()) return true;
  const int type = GetConnectionParams()->deviceType;
  echoListener = nullptr;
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
  if (echoListener == nullptr) return;
  RemoveChunkListener(echoListener);
  echoListener = nullptr;
}

bool CReceiverModelImpl::OnMessage(CMessageBase* message) {
  if (message != nullptr) List(ListId::kDeviceEventListener).Notify(message);
  return true;
}

void CReceiverModelImpl::OnEpochMarker(CMessageBase& message) {
  const std::int32_t id = message.id();
  if (id == 5) inEpoch = true;
  if (id == 4) EndEpoch(message);
  if (id == 4 || id == 5)
    NotifyLists(message, {ListId::kDataListener, ListId::kEpochListener});
  else
    NotifyLists(message, {ListId::kEpochListener});
}

void CReceiverModelImpl::EndEpoch(CMessageBase& marker) {
  std::scoped_lock copying(epochCopyLock);
  {
    std::scoped_lock data(dataLock);
    if (const auto* end = As<CKVLMessage_EpochEnd>(marker))
      currentEpoch.epochSequence = static_cast<std::int32_t>(end->getSequenceNumber());
    lastEpoch = currentEpoch;
    currentEpoch.Reset();
  }
  {
    std::scoped_lock satellites(satelliteLock);
    ReceiverData::SatUsageMap map;
    if (satelliteUsage.CountUsed(map)) lastEpoch.SetSatUsageOnce(map);
  }
  inEpoch = false;
}

void CReceiverModelImpl::CacheReceiverMessage(CMessageBase& message) {
  if (const auto* pg = As<CKVLMessage_PG>(message)) {
    if (!inEpoch) return;
    std::scoped_lock data(dataLock);
    currentEpoch.SetPosition(pg->getSolutionType(), pg->getLatitude() * kDegreesPerRadian,
                             pg->getLongitude() * kDegreesPerRadian, pg->getHeight());
  } else if (const auto* vg = As<CKVLMessage_VG>(message)) {
    std::scoped_lock data(dataLock);
    const auto& v = vg->getValues();
    currentEpoch.velocity = {v[0], v[1], v[2]};
    currentEpoch.velocityValid = 1;
  } else if (const auto* dp = As<CKVLMessage_DP>(message)) {
    std::scoped_lock data(dataLock);
    const auto& v = dp->getValues();
    currentEpoch.SetDop(v[0], v[1], v[2]);
  } else if (const auto* sp = As<CKVLMessage_SP>(message)) {
    std::scoped_lock data(dataLock);
    const auto& v = sp->getValues();
    currentEpoch.SetSp(v[0], v[1], v[2], v[4], v[5], v[7]);
  } else if (const auto* sg = As<CKVLMessage_SG>(message)) {
    if (!inEpoch) return;
    std::scoped_lock data(dataLock);
    const auto& v = sg->getValues();
    currentEpoch.SetAccuracy(v[0], v[1]);
  } else if (const auto* gt = As<CKVLMessage_GT>(message)) {
    const std::uint32_t time = gt->getValue0();
    if (inEpoch) {
      std::scoped_lock data(dataLock);
      currentEpoch.msOfWeek = time;
      currentEpoch.week = gt->getValue1();
      currentEpoch.timeValid = 1;
    }
    {
      std::scoped_lock satellites(satelliteLock);
      satelliteUsage.UpdateAge(time);
    }
    lastTime = time;
    timeSeen = true;
  } else if (const auto* ps = As<CKVLMessage_PS>(message)) {
    std::scoped_lock data(dataLock);
    if (currentEpoch.positionKind != kKindWithOwnSatellites)
      currentEpoch.SetSatUsageOnce(MapOf(ps->getSystems(), 1 | 2));
  } else if (const auto* xs = As<CKVLMessage_XS>(message)) {
    std::scoped_lock data(dataLock);
    if (currentEpoch.positionKind != kKindWithOwnSatellites)
      currentEpoch.SetSatUsageOnce(MapOf(xs->getSystems(), xs->getSystemMask()));
  } else if (const auto* me = As<CKVLMessage_ME>(message)) {
    if (me->id() == kMachineStatus) {
      {
        std::scoped_lock data(dataLock);
        CopyBlock(currentEpoch.meBlock, me->getBlock());
        currentEpoch.meValid = 1;
      }
      me->logStatuses();
    } else if (me->isValid()) {
      std::scoped_lock data(dataLock);
      const bool first = me->id() == 16;
      CopyBlock(first ? currentEpoch.m1Block : currentEpoch.m2Block, me->getBlock());
      (first ? currentEpoch.m1Valid : currentEpoch.m2Valid) = 1;
    }
  } else if (const auto* dn = As<CKVLMessage_DN>(message)) {
    if (dn->id() != kMachineHead) return;
    std::scoped_lock data(dataLock);
    CopyBlock(currentEpoch.dnBlock, dn->getBlock());
    currentEpoch.dnValid = 1;
  } else if (const auto* mw = As<CKVLMessage_MW>(message)) {
    std::scoped_lock data(dataLock);
    static_assert(sizeof(MachineMWBlock) == sizeof(currentEpoch.mwWords));
    std::memcpy(currentEpoch.mwWords.data(), &mw->getBlock(), sizeof(currentEpoch.mwWords));
    currentEpoch.mwValid = 1;
  } else if (const auto* uo = As<CKVLMessage_UO>(message)) {
    std::scoped_lock data(dataLock);
    // The offset byte is signed.
    const int offset = uo->getValue0();
    g_uoValue = offset >= 128 ? offset - 256 : offset;
    g_uoValueValid = 1;
  } else if (const auto* pi = As<CKVLMessage_PI>(message)) {
    std::scoped_lock data(dataLock);
    currentEpoch.piFlag = pi->flagBit() ? 1 : 0;
    currentEpoch.piValid = 1;
  } else if (const auto* si = As<CKVLMessage_SI>(message)) {
    if (!timeSeen) return;
    std::scoped_lock satellites(satelliteLock);
    satelliteUsage.StartList(lastTime);
    satelliteUsage.SetSatellites(si->getSatellites());
  } else if (const auto* ss = As<CKVLMessage_SS>(message)) {
    if (!timeSeen || !ss->isValid()) return;
    const std::span<const std::uint8_t> statuses = ss->getPayload();
    if (statuses.empty()) return;
    std::scoped_lock satellites(satelliteLock);
    satelliteUsage.AppendStatuses(statuses, static_cast<std::int64_t>(statuses.size()));
  }
}

#define SONDREL_SINK_ROUTE(Interface, Operation, ...)                                            \
  void CReceiverModelImpl::Operation(CMessageBase& message) {                                    \
    if constexpr (std::is_same_v<Interface, IReceiverDeviceSink>) CacheReceiverMessage(message); \
    using enum ListId;                                                                           \
    NotifyLists(message, std::initializer_list<ListId>{__VA_ARGS__});                            \
  }
#include "device/sink_routes.def"
#undef SONDREL_SINK_ROUTE
