/*
 * Exercises the almanac store through its public calls: records go in as shared pointers and come
 * back by key, through a cursor walk or as a bulk list copied into a deque. Two small builders
 * make the GPS and GLONASS records, and each test starts from its own empty store, so the tests
 * can run in any order. A cursor has to be reset before it is walked, and a lookup or walk step
 * that finds nothing must leave the caller's output alone. The last test shares one store between
 * a writing and a reading thread.
 */
#include "gnss/almanac_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

namespace {

using namespace vrn::comm::vrn_gnss;

// A packed field as a value: a reference to one would not be aligned.
template <class T>
T Value(T v) {
  return v;
}

// The week is fixed at 1000 because the bulk list test expects its expanded form, 3048.
std::shared_ptr<GPSAlmanac> Gps(std::uint8_t prn, std::int32_t toa) {
  auto r = std::make_shared<GPSAlmanac>();
  r->prncode = prn;
  r->toa = toa;
  r->gpsweek = 1000;
  return r;
}

// The fixed i0 of 1.1 is read back through the block in the bulk list test, so the two values must
// change together.
std::shared_ptr<GLONASSAlmanac> Glonass(std::int32_t prn, double dtr) {
  auto r = std::make_shared<GLONASSAlmanac>();
  r->prncode = prn;
  r->dtr = dtr;
  r->i0 = 1.1;
  return r;
}

TEST(AlmanacStore, LaterRecordReplacesAnEarlierOneThatItsHolderStillHasUnchanged) {
  AlmanacStore store;
  store.SetGpsAlmanac(Gps(7, 100));
  std::shared_ptr<const GPSAlmanac> first;
  ASSERT_TRUE(store.GetGpsAlmanac(7, first));
  store.SetGpsAlmanac(Gps(7, 200));
  std::shared_ptr<const GPSAlmanac> second;
  ASSERT_TRUE(store.GetGpsAlmanac(7, second));
  EXPECT_EQ(Value(second->toa), 200);
  // The first pointer still reads 100, which holds only if the store swaps in the new record
  // instead of writing into the old one.
  EXPECT_EQ(Value(first->toa), 100);
  EXPECT_EQ(store.Contents().gps.size(), 1u);
}

TEST(AlmanacStore, UnknownKeyLeavesTheOutputAsItWas) {
  AlmanacStore store;
  store.SetGpsAlmanac(Gps(7, 100));
  std::shared_ptr<const GPSAlmanac> out;
  ASSERT_TRUE(store.GetGpsAlmanac(7, out));
  // The raw address is kept because comparing contents would miss a swap to another record with
  // equal fields.
  const GPSAlmanac* before = out.get();
  EXPECT_FALSE(store.GetGpsAlmanac(8, out));
  EXPECT_EQ(out.get(), before);
  GlonassAlmanacBlock block{};
  // A nonzero marker: the block starts zeroed, so a failed lookup that cleared it would otherwise
  // go unnoticed.
  block.dtr = 5;
  EXPECT_FALSE(store.GetGlonassAlmanacBlock(40, block));
  EXPECT_EQ(Value(block.dtr), 5);
  std::shared_ptr<const LbandAlmanac> lband;
  EXPECT_FALSE(store.GetLbandAlmanac(CVrnStringW(L"SATX"), lband));
  EXPECT_EQ(lband, nullptr);
}

TEST(AlmanacStore, EachConstellationIsKeyedByItsFirstField) {
  AlmanacStore store;
  // 260 does not fit in 8 bits, so finding it again below shows that the key is not cut down to
  // its low byte, 4.
  store.SetGlonassAlmanac(Glonass(260, 1.0));
  auto qzss = std::make_shared<QZSSAlmanac>();
  qzss->sv = 193;
  EXPECT_TRUE(store.SetQzssAlmanac(qzss));
  auto galileo = std::make_shared<GalileoAlmanac>();
  galileo->nSVN = 11;
  EXPECT_TRUE(store.SetGalileoAlmanac(galileo));
  auto beidou = std::make_shared<BeiDouAlmanac>();
  beidou->Sv = 12;
  EXPECT_TRUE(store.SetBeiDouAlmanac(beidou));
  auto waas = std::make_shared<WAASAlmanac>();
  waas->WAAS_PRN = 133;
  EXPECT_TRUE(store.SetWaasAlmanac(waas));
  auto irnss = std::make_shared<IrnssAlmanac>();
  irnss->PRN = 3;
  EXPECT_TRUE(store.SetIrnssAlmanac(irnss));
  auto lband = std::make_shared<LbandAlmanac>();
  lband->SatId = L"SATX";
  lband->longitude = -15.5F;
  EXPECT_TRUE(store.SetLbandAlmanac(lband));

  std::shared_ptr<const GLONASSAlmanac> g;
  EXPECT_TRUE(store.GetGlonassAlmanac(260, g));
  std::shared_ptr<const QZSSAlmanac> q;
  EXPECT_TRUE(store.GetQzssAlmanac(193, q));
  std::shared_ptr<const GalileoAlmanac> e;
  EXPECT_TRUE(store.GetGalileoAlmanac(11, e));
  std::shared_ptr<const BeiDouAlmanac> c;
  EXPECT_TRUE(store.GetBeiDouAlmanac(12, c));
  std::shared_ptr<const WAASAlmanac> s;
  EXPECT_TRUE(store.GetWaasAlmanac(133, s));
  std::shared_ptr<const IrnssAlmanac> i;
  EXPECT_TRUE(store.GetIrnssAlmanac(3, i));
  std::shared_ptr<const LbandAlmanac> l;
  ASSERT_TRUE(store.GetLbandAlmanac(CVrnStringW(L"SATX"), l));
  EXPECT_EQ(l->longitude, -15.5F);
  // Names are compared with their case.
  EXPECT_FALSE(store.GetLbandAlmanac(CVrnStringW(L"satx"), l));
  // The constellations do not share keys.
  std::shared_ptr<const GPSAlmanac> gps;
  // 12 was stored for BeiDou alone, so a hit here would mean that two constellations share one
  // map.
  EXPECT_FALSE(store.GetGpsAlmanac(12, gps));
}

TEST(AlmanacStore, NullRecordIsRefused) {
  AlmanacStore store;
  store.SetGpsAlmanac(nullptr);
  EXPECT_FALSE(store.SetQzssAlmanac(nullptr));
  EXPECT_FALSE(store.SetLbandAlmanac(nullptr));
  // The GPS setter's result is not looked at above, so the empty map is the evidence that null was
  // not stored.
  EXPECT_TRUE(store.Contents().gps.empty());
}

TEST(AlmanacStore, CursorsWalkInKeyOrderAfterTheirReset) {
  AlmanacStore store;
  std::shared_ptr<const GPSAlmanac> out;
  // An empty constellation ends at once.
  store.ResetGpsCursor();
  EXPECT_FALSE(store.NextGpsAlmanac(out));
  // Inserted out of order on purpose: the walk must give 2, 9, 31 and not the order of insertion.
  for (const std::uint8_t prn : {9, 2, 31}) store.SetGpsAlmanac(Gps(prn, prn));
  // Records set after the reset of an empty map are not walked until the next reset.
  EXPECT_FALSE(store.NextGpsAlmanac(out));
  store.ResetGpsCursor();
  std::vector<int> keys;
  while (store.NextGpsAlmanac(out)) keys.push_back(out->prncode);
  EXPECT_EQ(keys, (std::vector<int>{2, 9, 31}));
  // A walk that has ended stays ended; a further step does not start again at key 2.
  EXPECT_FALSE(store.NextGpsAlmanac(out));

  store.SetGlonassAlmanac(Glonass(45, 2.5));
  store.SetGlonassAlmanac(Glonass(38, 1.5));
  store.ResetGlonassCursor();
  GlonassAlmanacBlock block{};
  ASSERT_TRUE(store.NextGlonassAlmanacBlock(block));
  EXPECT_EQ(Value(block.item.satellite), 38);
  EXPECT_EQ(Value(block.dtr), 1.5);
  ASSERT_TRUE(store.NextGlonassAlmanacBlock(block));
  EXPECT_EQ(Value(block.item.satellite), 45);
  EXPECT_FALSE(store.NextGlonassAlmanacBlock(block));
  // The step that failed left the block holding the last record, 45.
  EXPECT_EQ(Value(block.item.satellite), 45);
}

TEST(AlmanacStore, BulkListsAreReplacedInKeyOrder) {
  AlmanacStore store;
  // Three default items are in the list beforehand, so an empty store must clear it and not merely
  // add nothing.
  std::deque<GpsAlmanacItem> items(3);
  store.GetGpsAlmanacItems(items);
  EXPECT_TRUE(items.empty());
  store.SetGpsAlmanac(Gps(20, 1));
  store.SetGpsAlmanac(Gps(4, 2));
  // Five stale items against two records: a size of 2 afterwards proves replacement, where
  // appending would give 7.
  items.resize(5);
  store.GetGpsAlmanacItems(items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].satellite, 4);
  // 1000 + 2 * 1024 = 3048, since the broadcast GPS week has 10 bits and rolls over every 1024
  // weeks.
  EXPECT_EQ(items[0].week, 3048);  // week 1000 expanded
  EXPECT_EQ(items[1].satellite, 20);

  store.SetGlonassAlmanac(Glonass(260, 7.0));
  std::deque<GlonassAlmanacItem> glonass(2);
  store.GetGlonassAlmanacItems(glonass);
  ASSERT_EQ(glonass.size(), 1u);
  EXPECT_EQ(Value(glonass[0].satellite), 4);  // low 8 bits of 260
  // The list item carries the shortened number 4, but the block is still looked up by the full key
  // 260.
  GlonassAlmanacBlock block{};
  ASSERT_TRUE(store.GetGlonassAlmanacBlock(260, block));
  EXPECT_EQ(Value(block.i0), 1.1);
  EXPECT_EQ(Value(block.dtr), 7.0);
}

TEST(AlmanacStore, RecordsMaySetWhileAnotherThreadReadsAndWalks) {
  AlmanacStore store;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // n % 64 cycles through the keys 0 to 63, so 2000 writes replace each key many times and leave
    // exactly 64 records.
    for (int n = 0; n < 2000; ++n) store.SetGpsAlmanac(Gps(static_cast<std::uint8_t>(n % 64), n));
    stop = true;
  });
  std::shared_ptr<const GPSAlmanac> out;
  std::deque<GpsAlmanacItem> items;
  // Results inside the loop are not checked, because what is stored at any moment depends on
  // timing; key 5, for instance, may not be set yet.
  while (!stop) {
    store.GetGpsAlmanac(5, out);
    store.ResetGpsCursor();
    while (store.NextGpsAlmanac(out)) {
    }
    store.GetGpsAlmanacItems(items);
  }
  // The join comes before the count, so the size is read when no writer is left.
  writer.join();
  EXPECT_EQ(store.Contents().gps.size(), 64u);
}

}  // namespace
