#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "gnss/almanac_file.h"
#include "platform/export.h"
#include "platform/message_window.h"
#include "runtime/event_sink.h"

class CAlmanacListener;
class IReceiverModel;

namespace vrn::comm::vrn_gnss {

// Told of every almanac the provider takes.
class SONDREL_API IAlmanacObserver {
 public:
  virtual ~IAlmanacObserver();
  // message is WM_APP+5031, value the satellite's key (the L-band id for
  // flag 256), flag its constellation. The result is not looked at.
  virtual bool OnAlmanacEvent(std::uint32_t message, std::int32_t value, std::uint32_t flag) = 0;
};

// The constellation flags of the almanac events.
namespace almanac_flags {
inline constexpr std::uint32_t kGps = 1;
inline constexpr std::uint32_t kGlonass = 2;
inline constexpr std::uint32_t kWaas = 4;
inline constexpr std::uint32_t kGalileo = 8;
inline constexpr std::uint32_t kBeiDou = 16;
inline constexpr std::uint32_t kQzss = 32;
inline constexpr std::uint32_t kIrnss = 128;
inline constexpr std::uint32_t kLband = 256;
}  // namespace almanac_flags

// The almanac store of one GNSS session: an almanac listener on the main
// receiver model decodes the receiver's almanacs and posts them to the
// provider's window, which copies each into its store and tells the
// observers. The store is loaded from "alm.xml" when the provider is made
// and saved there when it goes.
//
// The window's handlers, and so the observers' calls, run on the window's
// thread; observers may be added and removed from any thread, and from
// inside their own call.
class SONDREL_API CAlmanacProvider : public qfutils::CMessageWindow {
 public:
  CAlmanacProvider();
  ~CAlmanacProvider() override;

  bool IsListenerYearUnknown() const;
  void SetListenerYear(std::int32_t year);

  // An observer is held weakly, once however often it is added.
  void AddObserver(const std::shared_ptr<IAlmanacObserver>& observer);
  void RemoveObserver(const std::shared_ptr<IAlmanacObserver>& observer);

  bool GetGpsAlmanac(std::int32_t key, std::shared_ptr<const GPSAlmanac>& out) const;
  bool GetGlonassAlmanacBlock(std::int32_t key, GlonassAlmanacBlock& out) const;
  bool GetQzssAlmanac(std::int32_t key, std::shared_ptr<const QZSSAlmanac>& out) const;
  bool GetGalileoAlmanac(std::int32_t key, std::shared_ptr<const GalileoAlmanac>& out) const;
  bool GetBeiDouAlmanac(std::int32_t key, std::shared_ptr<const BeiDouAlmanac>& out) const;
  bool GetWaasAlmanac(std::int32_t key, std::shared_ptr<const WAASAlmanac>& out) const;
  bool GetIrnssAlmanac(std::int32_t key, std::shared_ptr<const IrnssAlmanac>& out) const;
  bool GetLbandAlmanac(const CVrnStringW& name, std::shared_ptr<const LbandAlmanac>& out) const;
  // The record of the name the listener gave the L-band id; false when it gave none.
  bool GetLbandAlmanacBySatellite(std::int32_t id, std::shared_ptr<const LbandAlmanac>& out) const;

  void ResetGpsCursor();
  bool NextGpsAlmanac(std::shared_ptr<const GPSAlmanac>& out);
  void ResetGlonassCursor();
  bool NextGlonassAlmanacBlock(GlonassAlmanacBlock& out);
  void ResetQzssCursor();
  bool NextQzssAlmanac(std::shared_ptr<const QZSSAlmanac>& out);
  void ResetGalileoCursor();
  bool NextGalileoAlmanac(std::shared_ptr<const GalileoAlmanac>& out);
  void ResetBeiDouCursor();
  bool NextBeiDouAlmanac(std::shared_ptr<const BeiDouAlmanac>& out);
  void ResetWaasCursor();
  bool NextWaasAlmanac(std::shared_ptr<const WAASAlmanac>& out);
  void ResetIrnssCursor();
  bool NextIrnssAlmanac(std::shared_ptr<const IrnssAlmanac>& out);
  void ResetLbandCursor();
  bool NextLbandAlmanac(std::shared_ptr<const LbandAlmanac>& out);

  // The store itself: its setters, bulk lists and LoadOrSave.
  AlmanacFileStore& GetStore() { return *store_; }
  // The listener the provider made; null when it could not.
  CAlmanacListener* GetListener() const { return listener_; }

  // The window's handlers, on its thread; both return 0.
  std::int32_t OnAlmanacMessage(std::uint32_t wParam, std::uint32_t lParam);
  std::int32_t OnLbandAlmanacTaken(std::uint32_t wParam, std::uint32_t lParam);
  void NotifyObservers(std::uint32_t message, std::int32_t value, std::uint32_t flag);

 private:
  CAlmanacListener* listener_ = nullptr;  // owned by the main receiver model's list
  std::mutex observersLock_;
  std::set<std::weak_ptr<IAlmanacObserver>, std::owner_less<std::weak_ptr<IAlmanacObserver>>> observers_;
  std::unique_ptr<AlmanacFileStore> store_;
  std::shared_ptr<vrn::msgs::IEventSink> sink_;  // the window's own
};

// The receiver model the providers add their listeners to (the main one);
// the library installs it when it loads. Null: none. Gives the getter it replaces.
using AlmanacReceiverGetter = IReceiverModel* (*)();
SONDREL_API AlmanacReceiverGetter SetAlmanacReceiverGetter(AlmanacReceiverGetter getter);

}  // namespace vrn::comm::vrn_gnss
