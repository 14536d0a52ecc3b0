#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "listeners/almanac_records.h"
#include "platform/export.h"
#include "platform/vrn_string.h"

namespace vrn::comm::vrn_gnss {

// The records of one constellation in key order, with the cursor that walks them.
template <class Key, class Record>
struct AlmanacMap {
  std::map<Key, std::shared_ptr<const Record>> records;
  typename std::map<Key, std::shared_ptr<const Record>>::const_iterator cursor = records.cend();
};

// The key of a record in its store: its first field.
inline std::int32_t AlmanacKeyOf(const GPSAlmanac& r) { return r.prncode; }
inline std::int32_t AlmanacKeyOf(const GLONASSAlmanac& r) { return r.prncode; }
inline std::int32_t AlmanacKeyOf(const QZSSAlmanac& r) { return r.sv; }
inline std::int32_t AlmanacKeyOf(const GalileoAlmanac& r) { return r.nSVN; }
inline std::int32_t AlmanacKeyOf(const BeiDouAlmanac& r) { return r.Sv; }
inline std::int32_t AlmanacKeyOf(const WAASAlmanac& r) { return r.WAAS_PRN; }
inline std::int32_t AlmanacKeyOf(const IrnssAlmanac& r) { return r.PRN; }
inline CVrnStringW AlmanacKeyOf(const LbandAlmanac& r) { return r.SatId; }

// What a store holds at one moment: the shared records of each constellation.
struct AlmanacStoreContents {
  std::map<std::int32_t, std::shared_ptr<const GPSAlmanac>> gps;
  std::map<std::int32_t, std::shared_ptr<const GLONASSAlmanac>> glonass;
  std::map<std::int32_t, std::shared_ptr<const QZSSAlmanac>> qzss;
  std::map<std::int32_t, std::shared_ptr<const GalileoAlmanac>> galileo;
  std::map<std::int32_t, std::shared_ptr<const BeiDouAlmanac>> beidou;
  std::map<std::int32_t, std::shared_ptr<const WAASAlmanac>> waas;
  std::map<std::int32_t, std::shared_ptr<const IrnssAlmanac>> irnss;
  std::map<CVrnStringW, std::shared_ptr<const LbandAlmanac>> lband;
};

// The latest almanac of every satellite of eight constellations, keyed by the
// record's first field. A set replaces the record of its key; records are
// never changed in place, so a record handed out stays as it was for as long
// as its holder keeps it, whatever is set after.
//
// Every operation takes the store's lock, the walks as well; a cursor starts
// at the end of its (empty) map and walks only after its reset.
class SONDREL_API AlmanacStore {
 public:
  AlmanacStore();
  virtual ~AlmanacStore();
  AlmanacStore(const AlmanacStore&) = delete;
  AlmanacStore& operator=(const AlmanacStore&) = delete;

  // True, with the record, when the key is there; else false and out untouched.
  bool GetGpsAlmanac(std::int32_t key, std::shared_ptr<const GPSAlmanac>& out) const;
  bool GetGlonassAlmanac(std::int32_t key, std::shared_ptr<const GLONASSAlmanac>& out) const;
  bool GetGlonassAlmanacBlock(std::int32_t key, GlonassAlmanacBlock& out) const;
  bool GetQzssAlmanac(std::int32_t key, std::shared_ptr<const QZSSAlmanac>& out) const;
  bool GetGalileoAlmanac(std::int32_t key, std::shared_ptr<const GalileoAlmanac>& out) const;
  bool GetBeiDouAlmanac(std::int32_t key, std::shared_ptr<const BeiDouAlmanac>& out) const;
  bool GetWaasAlmanac(std::int32_t key, std::shared_ptr<const WAASAlmanac>& out) const;
  bool GetIrnssAlmanac(std::int32_t key, std::shared_ptr<const IrnssAlmanac>& out) const;
  bool GetLbandAlmanac(const CVrnStringW& name, std::shared_ptr<const LbandAlmanac>& out) const;

  // The store shares the record from now on and never changes it; the caller
  // must not either. A null record is refused (false for the setters that answer).
  void SetGpsAlmanac(std::shared_ptr<GPSAlmanac> record);
  void SetGlonassAlmanac(std::shared_ptr<GLONASSAlmanac> record);
  bool SetQzssAlmanac(std::shared_ptr<QZSSAlmanac> record);
  bool SetGalileoAlmanac(std::shared_ptr<GalileoAlmanac> record);
  bool SetBeiDouAlmanac(std::shared_ptr<BeiDouAlmanac> record);
  bool SetWaasAlmanac(std::shared_ptr<WAASAlmanac> record);
  bool SetIrnssAlmanac(std::shared_ptr<IrnssAlmanac> record);
  bool SetLbandAlmanac(std::shared_ptr<LbandAlmanac> record);

  // The list is replaced by one item per record, in key order.
  void GetGpsAlmanacItems(std::deque<GpsAlmanacItem>& items) const;
  void GetGlonassAlmanacItems(std::deque<GlonassAlmanacItem>& items) const;
  static void PackGlonassAlmanacBlock(const GLONASSAlmanac& record, GlonassAlmanacBlock& block);

  // Reset puts the cursor on the first record in key order; next gives the
  // record under it and moves on, or answers false at the end.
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

  // Every record, taken under the lock in one step.
  AlmanacStoreContents Contents() const;

 private:
  // In this order: GPS, GLONASS, QZSS, Galileo, BeiDou, WAAS, IRNSS, L-band.
  AlmanacMap<std::int32_t, GPSAlmanac> gps_;
  AlmanacMap<std::int32_t, GLONASSAlmanac> glonass_;
  AlmanacMap<std::int32_t, QZSSAlmanac> qzss_;
  AlmanacMap<std::int32_t, GalileoAlmanac> galileo_;
  AlmanacMap<std::int32_t, BeiDouAlmanac> beidou_;
  AlmanacMap<std::int32_t, WAASAlmanac> waas_;
  AlmanacMap<std::int32_t, IrnssAlmanac> irnss_;
  AlmanacMap<CVrnStringW, LbandAlmanac> lband_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace vrn::comm::vrn_gnss
