#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bluetooth/bt_devices.h"
#include "platform/export.h"
#include "ports/port_address_part.h"

// The GNSS session's Bluetooth operations as the Bluetooth layer reaches
// them, and the session's two Bluetooth facades, which only forward. The
// session installs its operations as hooks; while it does not, each answers
// as an absent session. The records named here are the session's own.
class IBtClientSink;
struct BtDeviceDisplayRecord;
struct BtLinkSessionState;
struct BtInquiryDevice;
struct BtLinkSessionRecord;

using vrn::comm::btm::BtAddressWords;

// What the session does for the Bluetooth layer; an empty member keeps the
// answer of an absent session.
struct GnssBluetoothHooks {
  std::function<int(PortAddressPart& target, const BtAddressWords& words, int a, int b, int one, int kind,
                    std::uint8_t flag)>
      connectBluetoothReceiver;
  std::function<void(const std::shared_ptr<IBtClientSink>& sink)> setBtClientSink;
  std::function<void(const std::shared_ptr<IBtClientSink>& sink)> resetBtClientSink;
  std::function<int(const std::shared_ptr<IBtClientSink>& sink, int kind, int zero, const std::wstring& text)>
      switchBluetoothClient;
  std::function<bool(std::uint32_t key, BtDeviceDisplayRecord& out, int zero)> describeBluetoothDevice;
  std::function<bool(int kind, int zero)> queryBluetoothReceiverState;
  std::function<bool(std::uint32_t key, BtLinkSessionState& out, int zero)> getLinkSessionState;
  std::function<bool(std::uint32_t key, BtInquiryDevice& out, int zero)> getInquiryDevice;
  std::function<bool(std::uint32_t key, BtLinkSessionRecord& out, int zero)> getLinkSessionRecord;
  std::function<void(int zero)> stopBluetoothWorker;
  std::function<std::wstring(int zero)> getBluetoothAddress;
};

class GnssHelperBtFacade;

namespace GnssHelper {

// Installs the session's Bluetooth operations; empty hooks remove them.
SONDREL_API void SetBluetoothHooks(GnssBluetoothHooks hooks);

// The session's Bluetooth facade (a plain one), for the host's interactions.
SONDREL_API std::unique_ptr<GnssHelperBtFacade> CreateBtFacade();

// Without a session: 0 (not connected, not cancelled).
SONDREL_API int ConnectBluetoothReceiver(PortAddressPart& target, const BtAddressWords& words, int a, int b,
                                         int one, int kind, std::uint8_t flag);
// Without a session: nothing.
SONDREL_API void SetBtClientSink(const std::shared_ptr<IBtClientSink>& sink);
SONDREL_API void ResetBtClientSink(const std::shared_ptr<IBtClientSink>& sink);
// Without a session: 0.
SONDREL_API int SwitchBluetoothClient(const std::shared_ptr<IBtClientSink>& sink, int kind, int zero,
                                      const std::wstring& text);
// Without a session: false (no such device, entry or state).
SONDREL_API bool DescribeBluetoothDevice(std::uint32_t key, BtDeviceDisplayRecord& out, int zero);
SONDREL_API bool QueryBluetoothReceiverState(int kind, int zero);
SONDREL_API bool GetLinkSessionState(std::uint32_t key, BtLinkSessionState& out, int zero);
SONDREL_API bool GetInquiryDevice(std::uint32_t key, BtInquiryDevice& out, int zero);
SONDREL_API bool GetLinkSessionRecord(std::uint32_t key, BtLinkSessionRecord& out, int zero);
// Without a session: nothing.
SONDREL_API void StopBluetoothWorker(int zero);
// Without a session: empty.
SONDREL_API std::wstring GetBluetoothAddress(int zero);

}  // namespace GnssHelper

// The session's plain Bluetooth facade: each operation passes its
// arguments on to the session, adding what the session needs to know of it.
class SONDREL_API GnssHelperBtFacade : public vrn::comm::btm::IBtFacade {
 public:
  explicit GnssHelperBtFacade(std::wstring text = {});
  ~GnssHelperBtFacade() override;

  // 0 plain, 1 extended.
  virtual int kind() const;
  virtual int connect(PortAddressPart& target, const BtAddressWords& words, int a, int b, std::uint8_t flag);
  virtual void setClientSink(const std::shared_ptr<IBtClientSink>& sink);
  virtual void resetClientSink(const std::shared_ptr<IBtClientSink>& sink);
  virtual int switchClient(const std::shared_ptr<IBtClientSink>& sink);
  virtual bool describeDevice(std::uint32_t key, BtDeviceDisplayRecord& out);
  virtual bool queryReceiverState();

  const std::wstring& text() const { return text_; }

 private:
  std::wstring text_;
};

class SONDREL_API GnssHelperBtFacadeEx : public GnssHelperBtFacade {
 public:
  using GnssHelperBtFacade::GnssHelperBtFacade;

  int kind() const override;
  virtual bool getLinkSessionState(std::uint32_t key, BtLinkSessionState& out);
  virtual bool getInquiryDevice(std::uint32_t key, BtInquiryDevice& out);
  virtual bool getLinkSessionRecord(std::uint32_t key, BtLinkSessionRecord& out);
  virtual void stopWorker();
};

// The address of the receiver's Bluetooth client, from the session.
SONDREL_API std::wstring GetGnssBluetoothAddress();

// Connects the last-used device of the role, model, brand and fourth word
// with its stored PIN through the facade; when the session neither connects
// nor cancels, the host chooses the device. 1 connected; 0 not, with
// cancelled set when the session was cancelled.
SONDREL_API int ConnectBluetoothWithStoredPin(GnssHelperBtFacade& facade, const BtAddressWords& device,
                                              bool known, bool& cancelled, std::uint8_t flag);
