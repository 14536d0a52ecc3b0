#include "gnss/almanac_xml_tag_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vrn::comm::vrn_gnss::detail::AlmanacXmlTagCache;

TEST(AlmanacXmlTagCache, CharactersMapToTheirChildIndices) {
  const struct {
    char c;
    int index;
  } rows[] = {{'0', 0},  {'9', 9},  {':', 10}, {'A', 11},    {'Z', 36}, {'a', 37}, {'z', 62}, {'_', 63},
              {'-', -1}, {'.', -1}, {' ', -1}, {'\xC3', -1}, {'@', -1}, {'[', -1}, {'`', -1}, {'{', -1}};
  for (const auto& row : rows) EXPECT_EQ(AlmanacXmlTagCache::ChildIndex(row.c), row.index) << row.c;
}

TEST(AlmanacXmlTagCache, NamesGetIdsInOrderAndKeepThem) {
  AlmanacXmlTagCache cache;
  EXPECT_EQ(cache.GetOrAdd("Satellite"), 0);
  EXPECT_EQ(cache.GetOrAdd("GPS"), 1);
  EXPECT_EQ(cache.GetOrAdd("Satellite"), 0);
  std::uint16_t id = 77;
  ASSERT_TRUE(cache.Find("GPS", id));
  EXPECT_EQ(id, 1);
  // A prefix of a stored name is not a name, nor is a longer one.
  id = 77;
  EXPECT_FALSE(cache.Find("GP", id));
  EXPECT_FALSE(cache.Find("GPSS", id));
  EXPECT_FALSE(cache.Find("gps", id));
  EXPECT_EQ(id, 77);
  // The empty name is the root, which holds no id until it is added.
  EXPECT_FALSE(cache.Find("", id));
  EXPECT_EQ(cache.GetOrAdd(""), 2);
  ASSERT_TRUE(cache.Find("", id));
  EXPECT_EQ(id, 2);
}

TEST(AlmanacXmlTagCache, NamesDifferingByOneLetterGetDifferentIds) {
  AlmanacXmlTagCache cache;
  const std::uint16_t o = cache.GetOrAdd("fOmega0");
  const std::uint16_t p = cache.GetOrAdd("fpmega0");
  EXPECT_NE(o, p);
  std::uint16_t id = 0;
  ASSERT_TRUE(cache.Find("fOmega0", id));
  EXPECT_EQ(id, o);
  ASSERT_TRUE(cache.Find("fpmega0", id));
  EXPECT_EQ(id, p);
}

TEST(AlmanacXmlTagCache, NameWithAnUnstorableCharacterGetsANewIdEveryTime) {
  AlmanacXmlTagCache cache;
  const std::uint16_t first = cache.GetOrAdd("WAAS-PRN");
  const std::uint16_t second = cache.GetOrAdd("WAAS-PRN");
  EXPECT_NE(first, second);
  std::uint16_t id = 0;
  EXPECT_FALSE(cache.Find("WAAS-PRN", id));
  // Nothing of it was stored: its storable start is no name either.
  EXPECT_FALSE(cache.Find("WAAS", id));
  EXPECT_EQ(cache.GetOrAdd("WAAS"), second + 1);
}

TEST(AlmanacXmlTagCache, IdsWrapPastTheNoneValue) {
  AlmanacXmlTagCache cache;
  for (int i = 0; i < 0xFFFE; ++i) cache.GetOrAdd("-");
  EXPECT_EQ(cache.GetOrAdd("-"), 0xFFFE);
  // 0xFFFF means "no name" and is never handed out.
  EXPECT_EQ(cache.GetOrAdd("-"), 0);
}

TEST(AlmanacXmlTagCache, LongNameIsStoredAndFreed) {
  AlmanacXmlTagCache cache;
  const std::string name(200000, 'a');
  const std::uint16_t id = cache.GetOrAdd(name);
  std::uint16_t found = 1;
  ASSERT_TRUE(cache.Find(name, found));
  EXPECT_EQ(found, id);
}

}  // namespace
