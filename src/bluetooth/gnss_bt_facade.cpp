/*
 * Forwards the Bluetooth layer's calls to the hooks a session has installed, and connects a device
 * with its stored PIN. A facade method adds its fixed arguments and calls a GnssHelper function,
 * which copies the installed hooks and runs the matching one, or gives a neutral answer when that
 * member is empty. The hook set is the shared state. Connecting tries the stored address and PIN
 * through the facade first, then leaves the choice of device to the host.
 */
#include "bluetooth/gnss_bt_facade.h"

#include <mutex>
#include <optional>
#include <utility>

#include "ports/last_device_store.h"
#include "ports/pin_code_store.h"

namespace {

// The lock guards hooks and is held just to copy or replace the set, not while a hook runs.
struct HookState {
  std::mutex lock;
  GnssBluetoothHooks hooks;
};

// Never destroyed: a thread left running may ask during exit.
HookState& State() {
  // The first call builds it, and the language makes concurrent first calls wait, so hooks can be
  // installed even from another file's static initialiser.
  static HookState& state = *new HookState;
  return state;
}

// A copy, so that a hook runs without the lock and may reinstall the hooks.
GnssBluetoothHooks Hooks() {
  HookState& s = State();
  const std::scoped_lock hold(s.lock);
  return s.hooks;
}

constexpr int kBluetoothPins = 1;

}  // namespace

namespace GnssHelper {

// Replaces the whole set: a member left empty here drops the earlier hook. A call that took its
// copy before may still run the old hook after this returns, so what a hook refers to must outlive
// such calls.
void SetBluetoothHooks(GnssBluetoothHooks hooks) {
  HookState& s = State();
  const std::scoped_lock hold(s.lock);
  s.hooks = std::move(hooks);
}

std::unique_ptr<GnssHelperBtFacade> CreateBtFacade() { return std::make_unique<GnssHelperBtFacade>(); }

int ConnectBluetoothReceiver(PortAddressPart& target, const BtAddressWords& words, int a, int b, int one,
                             int kind, std::uint8_t flag) {
  const auto hooks = Hooks();
  return hooks.connectBluetoothReceiver ? hooks.connectBluetoothReceiver(target, words, a, b, one, kind, flag)
                                        : 0;
}

void SetBtClientSink(const std::shared_ptr<IBtClientSink>& sink) {
  const auto hooks = Hooks();
  // Nothing is kept here: a sink set while no hook is installed is dropped, and installing hooks
  // later does not bring it back.
  if (hooks.setBtClientSink) hooks.setBtClientSink(sink);
}

void ResetBtClientSink(const std::shared_ptr<IBtClientSink>& sink) {
  const auto hooks = Hooks();
  if (hooks.resetBtClientSink) hooks.resetBtClientSink(sink);
}

int SwitchBluetoothClient(const std::shared_ptr<IBtClientSink>& sink, int kind, int zero,
                          const std::wstring& text) {
  const auto hooks = Hooks();
  return hooks.switchBluetoothClient ? hooks.switchBluetoothClient(sink, kind, zero, text) : 0;
}

bool DescribeBluetoothDevice(std::uint32_t key, BtDeviceDisplayRecord& out, int zero) {
  const auto hooks = Hooks();
  // Without a hook, out is left untouched, so a caller must test the result before reading it.
  return hooks.describeBluetoothDevice ? hooks.describeBluetoothDevice(key, out, zero) : false;
}

bool QueryBluetoothReceiverState(int kind, int zero) {
  const auto hooks = Hooks();
  return hooks.queryBluetoothReceiverState ? hooks.queryBluetoothReceiverState(kind, zero) : false;
}

bool GetLinkSessionState(std::uint32_t key, BtLinkSessionState& out, int zero) {
  const auto hooks = Hooks();
  return hooks.getLinkSessionState ? hooks.getLinkSessionState(key, out, zero) : false;
}

bool GetInquiryDevice(std::uint32_t key, BtInquiryDevice& out, int zero) {
  const auto hooks = Hooks();
  return hooks.getInquiryDevice ? hooks.getInquiryDevice(key, out, zero) : false;
}

bool GetLinkSessionRecord(std::uint32_t key, BtLinkSessionRecord& out, int zero) {
  const auto hooks = Hooks();
  return hooks.getLinkSessionRecord ? hooks.getLinkSessionRecord(key, out, zero) : false;
}

void StopBluetoothWorker(int zero) {
  const auto hooks = Hooks();
  if (hooks.stopBluetoothWorker) hooks.stopBluetoothWorker(zero);
}

std::wstring GetBluetoothAddress(int zero) {
  const auto hooks = Hooks();
  return hooks.getBluetoothAddress ? hooks.getBluetoothAddress(zero) : std::wstring();
}

}  // namespace GnssHelper

// ---- The facades ----

GnssHelperBtFacade::GnssHelperBtFacade(std::wstring text) : text_(std::move(text)) {}
GnssHelperBtFacade::~GnssHelperBtFacade() = default;

int GnssHelperBtFacade::kind() const { return 0; }

int GnssHelperBtFacade::connect(PortAddressPart& target, const BtAddressWords& words, int a, int b,
                                std::uint8_t flag) {
  return GnssHelper::ConnectBluetoothReceiver(target, words, a, b, 1, kind(), flag);
}

void GnssHelperBtFacade::setClientSink(const std::shared_ptr<IBtClientSink>& sink) {
  GnssHelper::SetBtClientSink(sink);
}

void GnssHelperBtFacade::resetClientSink(const std::shared_ptr<IBtClientSink>& sink) {
  GnssHelper::ResetBtClientSink(sink);
}

int GnssHelperBtFacade::switchClient(const std::shared_ptr<IBtClientSink>& sink) {
  return GnssHelper::SwitchBluetoothClient(sink, kind(), 0, text_);
}

bool GnssHelperBtFacade::describeDevice(std::uint32_t key, BtDeviceDisplayRecord& out) {
  return GnssHelper::DescribeBluetoothDevice(key, out, 0);
}

bool GnssHelperBtFacade::queryReceiverState() { return GnssHelper::QueryBluetoothReceiverState(kind(), 0); }

// The inherited connect, switchClient and queryReceiverState call kind(), so through this override
// they pass 1 without being overridden themselves.
int GnssHelperBtFacadeEx::kind() const { return 1; }

bool GnssHelperBtFacadeEx::getLinkSessionState(std::uint32_t key, BtLinkSessionState& out) {
  return GnssHelper::GetLinkSessionState(key, out, 0);
}

bool GnssHelperBtFacadeEx::getInquiryDevice(std::uint32_t key, BtInquiryDevice& out) {
  return GnssHelper::GetInquiryDevice(key, out, 0);
}

bool GnssHelperBtFacadeEx::getLinkSessionRecord(std::uint32_t key, BtLinkSessionRecord& out) {
  return GnssHelper::GetLinkSessionRecord(key, out, 0);
}

void GnssHelperBtFacadeEx::stopWorker() { GnssHelper::StopBluetoothWorker(0); }

std::wstring GetGnssBluetoothAddress() { return GnssHelper::GetBluetoothAddress(0); }

// ---- Connecting with the stored PIN ----

int ConnectBluetoothWithStoredPin(GnssHelperBtFacade& facade, const BtAddressWords& device, bool known,
                                  bool& cancelled, std::uint8_t flag) {
  cancelled = false;
  PortAddressPart target;
  if (known) {
    // The four words of device, in order, are the key of the look-up; the address it gives is in
    // turn the key for the PIN.
    std::wstring address;
    vrn::comm::vrn_ports::LastDeviceStore::Instance().GetDeviceAddress(
        address, static_cast<std::int32_t>(device[0]), static_cast<std::int32_t>(device[1]),
        static_cast<std::int32_t>(device[2]), static_cast<std::int32_t>(device[3]));
    target.addressText = address.c_str();
    std::optional<std::wstring> pin;
    // An entry that does not decode leaves the target without a PIN.
    if (vrn::comm::vrn_ports::ReadPinCode(kBluetoothPins, address, pin) && pin.has_value() && !pin->empty()) {
      target.hasText2 = 1;
      target.text2 = pin->c_str();
    }
    const int result = facade.connect(target, device, 0, 0, flag);
    // 2 is the session's cancel, after which the host is not asked. A result other than 1 or 2,
    // such as the 0 of an absent session, goes on to the host's choice.
    if (result == 2) {
      cancelled = true;
      return 0;
    }
    if (result == 1) return 1;
  }
  // The host gets a plain facade, kind 0 with empty text, even when the caller's is extended. It
  // is destroyed on return, so the host must not keep the pointer.
  const std::unique_ptr<GnssHelperBtFacade> session = GnssHelper::CreateBtFacade();
  return vrn::comm::btm::GetBtHostInteraction()->connect(session.get(), device, target, nullptr, {});
}
