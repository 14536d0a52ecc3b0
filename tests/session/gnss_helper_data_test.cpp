/*
 * Drives the feature, login, description, antenna and storage requests of a session against a
 * recording model, then checks the free position, tolerance and tick helpers directly. The request
 * tests pass in-memory feature lists or short texts to the request sink of receiver 0 and compare
 * what model 0 wrote into its journal. Reading the journal with take() also empties it, so an
 * expectation covers the commands since the previous take. The model starts unconnected, so a test
 * that expects commands must set its status first.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "session/gnss_helper.h"
#include "session/session_test_kit.h"

namespace {

using sessiontest::SessionTest;
using vrn::comm::IGnssFeature;
using vrn::comm::IGnssFeatureList;
using Journal = std::vector<std::string>;

struct Attribute {
  std::wstring name;
  std::wstring value;
  int type;
};

// An in-memory feature. The attribute getters use at(), so an index outside the list throws
// instead of reading past the end.
class Feature : public IGnssFeature {
 public:
  Feature(std::wstring name, std::vector<Attribute> attributes)
      : name_(std::move(name)), attributes_(std::move(attributes)) {}
  std::wstring GetName() override { return name_; }
  int GetAttributeCount() override { return static_cast<int>(attributes_.size()); }
  std::wstring GetAttributeName(int i) override { return attributes_.at(i).name; }
  std::wstring GetAttributeValue(int i) override { return attributes_.at(i).value; }
  int GetAttributeType(int i) override { return attributes_.at(i).type; }

 private:
  std::wstring name_;
  std::vector<Attribute> attributes_;
};

// Holds plain pointers and owns none of them, so the features must outlive the list. Null entries
// are handed out as they are.
class Features : public IGnssFeatureList {
 public:
  explicit Features(std::vector<Feature*> items) : items_(std::move(items)) {}
  int GetCount() override { return static_cast<int>(items_.size()); }
  IGnssFeature* GetItem(int i) override { return items_.at(i); }

 private:
  std::vector<Feature*> items_;
};

class RequestTest : public SessionTest {
 protected:
  vrn::comm::GnssHelperRequestSink& sink() { return *session_->GetRequestSink(0); }
};

TEST_F(RequestTest, TheStorageStateIsAskedForOnlyWhenConnected) {
  sink().RefreshStorageState();
  EXPECT_TRUE(model(0).take().empty());
  // A device that is merely found already counts as connected for this request.
  model(0).status = ECS_DEV_FOUND;
  sink().RefreshStorageState();
  EXPECT_EQ(model(0).take(), (Journal{"16", "13", "28:0"}));
}

TEST_F(RequestTest, EachFeatureGivesItsNameLineAndOneLinePerNamedAttribute) {
  model(0).status = ECS_DEVICE_READY;
  // Types 3 and 2 are marked f and i, while type 10 gets no mark at all. The attribute with the
  // empty name is dropped although it has a value.
  Feature pole(L"Pole",
               {{L"Height", L"1.8", 3}, {L"", L"skipped", 0}, {L"Id", L"7", 2}, {L"Kind", L"a", 10}});
  // An empty feature name suppresses the name line, but the attributes still go out with nothing
  // before the colon. Types 1, 4 and 5 give the marks s, d and t.
  Feature unnamed(L"", {{L"Note", L"x", 1}, {L"W", L"2.5", 4}, {L"T", L"t", 5}});
  // The null entry sits in the middle to show that it is skipped without ending the walk.
  Features list({&pole, nullptr, &unnamed});
  sink().SendFeatureEvents(list);
  EXPECT_EQ(model(0).take(),
            (Journal{"29:_FEA=Pole", "29:_FEA=Pole:Height|f=1.8", "29:_FEA=Pole:Id|i=7",
                     "29:_FEA=Pole:Kind=a", "29:_FEA=:Note|s=x", "29:_FEA=:W|d=2.5", "29:_FEA=:T|s=t"}));
  // Not connected: nothing.
  model(0).status = ECS_DISCONNECTED;
  sink().SendFeatureEvents(list);
  EXPECT_TRUE(model(0).take().empty());
}

TEST_F(RequestTest, TheCheckFailsOnACharacterAboveFFAndSendsNothing) {
  // U+00FF is the highest character that passes, and U+0100 in the next feature is the first that
  // fails.
  Feature latin(L"R\u00e9seau", {{L"Name", L"\u00ff", 0}});
  Feature wideName(L"\u0100bc", {});
  Feature wideValue(L"ok", {{L"Name", L"\u20ac", 0}});
  Features good({&latin});
  EXPECT_TRUE(sink().CheckFeature(good, L"Site"));
  // The site text passes through the same check as the names and values of the features.
  EXPECT_FALSE(sink().CheckFeature(good, L"Sit\u0101"));
  Features badName({&wideName});
  EXPECT_FALSE(sink().CheckFeature(badName, L"Site"));
  Features badValue({&wideValue});
  EXPECT_FALSE(sink().CheckFeature(badValue, L"Site"));
  Features empty({});
  EXPECT_TRUE(sink().CheckFeature(empty, L"Site"));
  EXPECT_TRUE(model(0).take().empty());
}

TEST_F(RequestTest, NoTextCanEndItsFieldOrAddALineOfItsOwn) {
  model(0).status = ECS_DEVICE_READY;
  // Quotes, carriage returns and line feeds become one underscore apiece, so the value turns into
  // v__x. Commas, semicolons and spaces pass through.
  Feature name(L"A\"; set,reset,yes; \"", {{L"K\r", L"v\n\"x", 0}});
  Features list({&name});
  sink().SendFeatureEvents(list);
  EXPECT_EQ(model(0).take(),
            (Journal{"29:_FEA=A_; set,reset,yes; _", "29:_FEA=A_; set,reset,yes; _:K_|s=v__x"}));
  sink().SendLoginEvent(L"me\",\"_CAN=");
  EXPECT_EQ(model(0).take(), (Journal{"30:login=me_,__CAN=;"}));
  EXPECT_EQ(vrn::comm::SanitizeReceiverText(L"plain \u00e9"), L"plain \u00e9");
}

TEST_F(RequestTest, TheEventRequestsGoOnlyToAConnectedReceiver) {
  sink().SendLoginEvent(L"me");
  sink().StartTimePoints(500);
  EXPECT_TRUE(model(0).take().empty());
  model(0).status = ECS_DEVICE_READY;
  sink().SendLoginEvent(L"me");
  sink().SendDescriptionEvent(L"");  // an empty description sends nothing
  sink().SendDescriptionEvent(L"wall");
  // The argument is in milliseconds and the command in seconds, so 500 is sent as 0.500000.
  sink().StartTimePoints(500);
  sink().StopTimePoints();  // built, never sent
  vrn::comm::AntennaSetup antenna;
  antenna.height = 1.5;
  sink().SendAntennaEvent(antenna);
  sink().SendAntennaChangeEvent(antenna);
  EXPECT_EQ(model(0).take(), (Journal{"30:login=me;", "30:dsc=wall;", "30:dynamic;tpp=0.500000;",
                                      "30:ant=1.500000;", "30:ant=1.500000C;"}));
}

TEST(SessionHelpers, SamePositionNeedsTheSameBitsAndCloseValues) {
  using vrn::comm::btm::GeoPoint;
  // The last member is a set of bits. Changing 7 to 3 clears the bit worth 4, which makes two
  // positions differ even when their values are equal.
  const GeoPoint base{50.0, 8.0, 100.0, 7};
  const struct {
    const char* name;
    GeoPoint other;
    bool same;
  } rows[] = {
      {"equal", base, true},
      {"latitude within 9e-10", {50.0 + 8e-10, 8.0, 100.0, 7}, true},
      {"latitude off by 1e-9", {50.0 + 1e-9, 8.0, 100.0, 7}, false},
      {"longitude off", {50.0, 8.0 + 1e-9, 100.0, 7}, false},
      {"height within 1e-4", {50.0, 8.0, 100.0 + 9e-5, 7}, true},
      {"height off", {50.0, 8.0, 100.0 + 2e-4, 7}, false},
      {"height bit differs, heights equal", {50.0, 8.0, 100.0, 3}, false},
      {"values compared whatever the bits", {50.0, 8.0, 200.0, 7}, false},
  };
  for (const auto& row : rows) EXPECT_EQ(vrn::comm::IsSamePosition(base, row.other), row.same) << row.name;
  // With no bits set on either side, a height that is off by 1.0 still makes the positions differ.
  const GeoPoint noBits{1.0, 2.0, 3.0, 0};
  EXPECT_FALSE(vrn::comm::IsSamePosition(noBits, GeoPoint{1.0, 2.0, 4.0, 0}));
}

TEST(SessionHelpers, BoundsAndTicks) {
  EXPECT_TRUE(vrn::comm::IsAbsLess(-0.5, 1.0));
  EXPECT_FALSE(vrn::comm::IsAbsLess(1.0, 1.0));
  EXPECT_TRUE(vrn::comm::IsWithin(2.0, 1.5, 0.6));
  // The distance is exactly 0.5, which a double holds without rounding, so this pins the bound as
  // exclusive.
  EXPECT_FALSE(vrn::comm::IsWithin(1.5, 2.0, 0.5));
  EXPECT_TRUE(vrn::comm::IsZeroTriple({1e-13, -1e-13, 0.0}));
  EXPECT_FALSE(vrn::comm::IsZeroTriple({0.0, 0.0, 1e-12}));

  // The tick wraps: a stamp just before the wrap is 20 ms old just after it.
  platform::ManualClock clock((0x100000000LL - 10) * platform::kNsPerMs, false);
  platform::ScopedClock use(clock);
  std::uint32_t stamp = 0;
  // Zero is set apart as a stamp. Plain subtraction would give an age of 4294967286 ms, above the
  // limit of 0, yet the answer is false.
  EXPECT_FALSE(vrn::comm::HasElapsed(stamp, 0));  // never stamped
  vrn::comm::Stamp(stamp);
  clock.advanceMs(20);
  // The stamp is 4294967286 and the tick is now 10. Unsigned 32-bit subtraction gives 20, which
  // exceeds 19 but not 20.
  EXPECT_LT(platform::GetTickCount(), stamp);
  EXPECT_TRUE(vrn::comm::HasElapsed(stamp, 19));
  EXPECT_FALSE(vrn::comm::HasElapsed(stamp, 20));
}

}  // namespace
