/*
 * Keeps the latest almanac record of each satellite in one map per constellation, keyed by number
 * or, for L-band, by name. The public methods take the lock and pick the map; a few templates
 * shared by the maps do the work. Records are held as const and replaced whole rather than
 * changed, so a reader can go on using one after the lock is released. Each map carries its own
 * cursor, which a reset puts at the start and each step moves on by one record.
 */
#include "gnss/almanac_store.h"

#include <utility>

#include "platform/trace.h"

namespace vrn::comm::vrn_gnss {
namespace {

// A miss leaves out as it was. A hit shares the stored record, which then lives as long as the
// caller holds it.
template <class Key, class Record, class Out>
bool Get(const AlmanacMap<Key, Record>& map, const Key& key, Out& out) {
  const auto found = map.records.find(key);
  if (found == map.records.end()) return false;
  out = found->second;
  return true;
}

// The key is taken from the record itself, so the two cannot disagree. A null record is refused
// with false and the map stays unchanged.
template <class Key, class Record>
bool Set(AlmanacMap<Key, Record>& map, std::shared_ptr<Record> record) {
  if (!VRN_GUARD(record != nullptr)) return false;
  // Must come before the move below, which empties record.
  const Key key = AlmanacKeyOf(*record);
  // A known key keeps its entry and gets a new pointer: a second record of key 5 replaces the
  // first, and a cursor standing on 5 then gives the new one.
  map.records.insert_or_assign(key, std::shared_ptr<const Record>(std::move(record)));
  return true;
}

// Needed before each new walk, since Next does not go back to the start by itself.
template <class Key, class Record>
void Reset(AlmanacMap<Key, Record>& map) {
  map.cursor = map.records.cbegin();
}

// Records are only ever added or replaced, never erased, so the cursor stays valid.
template <class Key, class Record>
bool Next(AlmanacMap<Key, Record>& map, std::shared_ptr<const Record>& out) {
  // At the end the cursor stays put and out is untouched: with records 3 and 7, the third call
  // gives false, and so do later ones until a Reset.
  if (map.cursor == map.records.cend()) return false;
  out = map.cursor->second;
  ++map.cursor;
  return true;
}

}  // namespace

AlmanacStore::AlmanacStore() = default;

AlmanacStore::~AlmanacStore() = default;

using Lock = std::scoped_lock<std::recursive_mutex>;

bool AlmanacStore::GetGpsAlmanac(std::int32_t key, std::shared_ptr<const GPSAlmanac>& out) const {
  Lock lock(mutex_);
  return Get(gps_, key, out);
}
bool AlmanacStore::GetGlonassAlmanac(std::int32_t key, std::shared_ptr<const GLONASSAlmanac>& out) const {
  Lock lock(mutex_);
  return Get(glonass_, key, out);
}
// The lock is held for the lookup alone; the local pointer keeps the const record alive while it
// is packed.
bool AlmanacStore::GetGlonassAlmanacBlock(std::int32_t key, GlonassAlmanacBlock& out) const {
  std::shared_ptr<const GLONASSAlmanac> record;
  if (!GetGlonassAlmanac(key, record)) return false;
  PackGlonassAlmanacBlock(*record, out);
  return true;
}
bool AlmanacStore::GetQzssAlmanac(std::int32_t key, std::shared_ptr<const QZSSAlmanac>& out) const {
  Lock lock(mutex_);
  return Get(qzss_, key, out);
}
bool AlmanacStore::GetGalileoAlmanac(std::int32_t key, std::shared_ptr<const GalileoAlmanac>& out) const {
  Lock lock(mutex_);
  return Get(galileo_, key, out);
}
bool AlmanacStore::GetBeiDouAlmanac(std::int32_t key, std::shared_ptr<const BeiDouAlmanac>& out) const {
  Lock lock(mutex_);
  return Get(beidou_, key, out);
}
bool AlmanacStore::GetWaasAlmanac(std::int32_t key, std::shared_ptr<const WAASAlmanac>& out) const {
  Lock lock(mutex_);
  return Get(waas_, key, out);
}
bool AlmanacStore::GetIrnssAlmanac(std::int32_t key, std::shared_ptr<const IrnssAlmanac>& out) const {
  Lock lock(mutex_);
  return Get(irnss_, key, out);
}
// The key is the name that the record carries, not the L-band id; the provider turns an id into a
// name before it calls this.
bool AlmanacStore::GetLbandAlmanac(const CVrnStringW& name, std::shared_ptr<const LbandAlmanac>& out) const {
  Lock lock(mutex_);
  return Get(lband_, name, out);
}

// Returns nothing, so a refused null goes unreported here and in the GLONASS setter; the other
// setters pass the result on.
void AlmanacStore::SetGpsAlmanac(std::shared_ptr<GPSAlmanac> record) {
  Lock lock(mutex_);
  Set(gps_, std::move(record));
}
void AlmanacStore::SetGlonassAlmanac(std::shared_ptr<GLONASSAlmanac> record) {
  Lock lock(mutex_);
  Set(glonass_, std::move(record));
}
bool AlmanacStore::SetQzssAlmanac(std::shared_ptr<QZSSAlmanac> record) {
  Lock lock(mutex_);
  return Set(qzss_, std::move(record));
}
bool AlmanacStore::SetGalileoAlmanac(std::shared_ptr<GalileoAlmanac> record) {
  Lock lock(mutex_);
  return Set(galileo_, std::move(record));
}
bool AlmanacStore::SetBeiDouAlmanac(std::shared_ptr<BeiDouAlmanac> record) {
  Lock lock(mutex_);
  return Set(beidou_, std::move(record));
}
bool AlmanacStore::SetWaasAlmanac(std::shared_ptr<WAASAlmanac> record) {
  Lock lock(mutex_);
  return Set(waas_, std::move(record));
}
bool AlmanacStore::SetIrnssAlmanac(std::shared_ptr<IrnssAlmanac> record) {
  Lock lock(mutex_);
  return Set(irnss_, std::move(record));
}
bool AlmanacStore::SetLbandAlmanac(std::shared_ptr<LbandAlmanac> record) {
  Lock lock(mutex_);
  return Set(lband_, std::move(record));
}

// Replaces whatever the caller's list held. The lock covers the whole loop, so the items show the
// store at one moment and setters wait until the conversion is done.
void AlmanacStore::GetGpsAlmanacItems(std::deque<GpsAlmanacItem>& items) const {
  Lock lock(mutex_);
  items.clear();
  for (const auto& [key, record] : gps_.records) items.push_back(ToGpsAlmanacItem(*record));
}

void AlmanacStore::GetGlonassAlmanacItems(std::deque<GlonassAlmanacItem>& items) const {
  Lock lock(mutex_);
  items.clear();
  for (const auto& [key, record] : glonass_.records) items.push_back(ToGlonassAlmanacItem(*record));
}

void AlmanacStore::PackGlonassAlmanacBlock(const GLONASSAlmanac& record, GlonassAlmanacBlock& block) {
  block = ToGlonassAlmanacBlock(record);
}

// The lock covers a single step, not the walk: records may be added or replaced between two calls
// of Next.
void AlmanacStore::ResetGpsCursor() {
  Lock lock(mutex_);
  Reset(gps_);
}
bool AlmanacStore::NextGpsAlmanac(std::shared_ptr<const GPSAlmanac>& out) {
  Lock lock(mutex_);
  return Next(gps_, out);
}
void AlmanacStore::ResetGlonassCursor() {
  Lock lock(mutex_);
  Reset(glonass_);
}
bool AlmanacStore::NextGlonassAlmanacBlock(GlonassAlmanacBlock& out) {
  std::shared_ptr<const GLONASSAlmanac> record;
  {
    // The inner scope frees the lock before the packing. The cursor has moved on by then, so the
    // next call goes to the following record.
    Lock lock(mutex_);
    if (!Next(glonass_, record)) return false;
  }
  PackGlonassAlmanacBlock(*record, out);
  return true;
}
void AlmanacStore::ResetQzssCursor() {
  Lock lock(mutex_);
  Reset(qzss_);
}
bool AlmanacStore::NextQzssAlmanac(std::shared_ptr<const QZSSAlmanac>& out) {
  Lock lock(mutex_);
  return Next(qzss_, out);
}
void AlmanacStore::ResetGalileoCursor() {
  Lock lock(mutex_);
  Reset(galileo_);
}
bool AlmanacStore::NextGalileoAlmanac(std::shared_ptr<const GalileoAlmanac>& out) {
  Lock lock(mutex_);
  return Next(galileo_, out);
}
void AlmanacStore::ResetBeiDouCursor() {
  Lock lock(mutex_);
  Reset(beidou_);
}
bool AlmanacStore::NextBeiDouAlmanac(std::shared_ptr<const BeiDouAlmanac>& out) {
  Lock lock(mutex_);
  return Next(beidou_, out);
}
void AlmanacStore::ResetWaasCursor() {
  Lock lock(mutex_);
  Reset(waas_);
}
bool AlmanacStore::NextWaasAlmanac(std::shared_ptr<const WAASAlmanac>& out) {
  Lock lock(mutex_);
  return Next(waas_, out);
}
void AlmanacStore::ResetIrnssCursor() {
  Lock lock(mutex_);
  Reset(irnss_);
}
bool AlmanacStore::NextIrnssAlmanac(std::shared_ptr<const IrnssAlmanac>& out) {
  Lock lock(mutex_);
  return Next(irnss_, out);
}
void AlmanacStore::ResetLbandCursor() {
  Lock lock(mutex_);
  Reset(lband_);
}
bool AlmanacStore::NextLbandAlmanac(std::shared_ptr<const LbandAlmanac>& out) {
  Lock lock(mutex_);
  return Next(lband_, out);
}

// One lock spans the eight maps, so no setter can slip in between the first and the last.
AlmanacStoreContents AlmanacStore::Contents() const {
  Lock lock(mutex_);
  // The initializers go by position and must follow the order in which AlmanacStoreContents
  // declares its members.
  return AlmanacStoreContents{gps_.records,    glonass_.records, qzss_.records,  galileo_.records,
                              beidou_.records, waas_.records,    irnss_.records, lband_.records};
}

}  // namespace vrn::comm::vrn_gnss
