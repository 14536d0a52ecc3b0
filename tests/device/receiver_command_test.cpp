#include "device/receiver_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/flagged_command.h"

namespace {

using testsupport::FlaggedCommand;

// Counts its destructions, so that a test sees the payload die exactly once.
struct CountingPayload {
  explicit CountingPayload(int* deaths) : deaths(deaths) {}
  virtual ~CountingPayload() { ++*deaths; }
  int* deaths;
};

struct DerivedPayload : CountingPayload {
  using CountingPayload::CountingPayload;
};

struct Fields {
  std::int32_t id;
  std::string text;
  std::string text2;
  std::int32_t intArg;
  std::int32_t arg4;
};

Fields Read(const CReceiverCommand& c) {
  return {c.GetId(), c.GetText().str(), c.GetText2().str(), c.GetIntArg(), c.getArg4()};
}

TEST(ReceiverCommand, EachConstructorSetsItsFieldsAndLeavesTheRestEmpty) {
  struct Row {
    const char* shape;
    std::function<CReceiverCommand()> make;
    Fields expected;
  };
  const CVrnStringA t("t1");
  const CVrnStringA t2("t2");
  const std::vector<Row> rows = {
      {"()", [] { return CReceiverCommand(); }, {-1, "", "", 0, 0}},
      {"(id)", [] { return CReceiverCommand(7); }, {7, "", "", 0, 0}},
      {"(id, a)", [] { return CReceiverCommand(7, 11); }, {7, "", "", 11, 0}},
      {"(id, a, b)", [] { return CReceiverCommand(7, 11, 12); }, {7, "", "", 11, 12}},
      {"(id, a, b, t)", [&] { return CReceiverCommand(7, 11, 12, t); }, {7, "t1", "", 11, 12}},
      {"(id, t)", [&] { return CReceiverCommand(7, t); }, {7, "t1", "", 0, 0}},
      {"(id, t, a)", [&] { return CReceiverCommand(7, t, 11); }, {7, "t1", "", 11, 0}},
      {"(id, t, t2, a)", [&] { return CReceiverCommand(7, t, t2, 11); }, {7, "t1", "t2", 11, 0}},
      {"(id, null payload)", [] { return CReceiverCommand(7, nullptr); }, {7, "", "", 0, 0}},
      {"(id, a, null payload)", [] { return CReceiverCommand(7, 11, nullptr); }, {7, "", "", 11, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shape);
    const CReceiverCommand c = row.make();
    const Fields f = Read(c);
    EXPECT_EQ(f.id, row.expected.id);
    EXPECT_EQ(f.text, row.expected.text);
    EXPECT_EQ(f.text2, row.expected.text2);
    EXPECT_EQ(f.intArg, row.expected.intArg);
    EXPECT_EQ(f.arg4, row.expected.arg4);
    EXPECT_EQ(c.GetValueArg(), nullptr);
    EXPECT_FALSE(c.IsUnique());
    EXPECT_FALSE(c.IsAlwaysQueued());
  }
}

TEST(ReceiverCommand, PayloadConstructorsTakeOverThePayload) {
  int deaths = 0;
  {
    auto* first = new CountingPayload(&deaths);
    const CReceiverCommand a(21, first);
    EXPECT_EQ(a.GetValueArg(), first);
    EXPECT_EQ(a.GetIntArg(), 0);

    auto* second = new CountingPayload(&deaths);
    const CReceiverCommand b(65, 1, second);
    EXPECT_EQ(b.GetValueArg(), second);
    EXPECT_EQ(b.GetIntArg(), 1);
    EXPECT_EQ(b.getArg4(), 0);
  }
  EXPECT_EQ(deaths, 2);
}

TEST(ReceiverCommand, CopiesShareThePayloadAndTheLastOneDestroysItOnce) {
  int deaths = 0;
  auto* payload = new DerivedPayload(&deaths);
  auto* original = new CReceiverCommand(30, static_cast<CountingPayload*>(payload));
  CReceiverCommand copy(*original);
  CReceiverCommand assigned;
  assigned = copy;
  EXPECT_EQ(copy.GetValueArg(), payload) << "a copy shares, never clones";
  delete original;
  EXPECT_EQ(deaths, 0);
  copy = CReceiverCommand(1);
  EXPECT_EQ(deaths, 0) << "the assigned copy still holds a share";
  EXPECT_EQ(assigned.GetValueArg(), payload);
  assigned = CReceiverCommand(2);
  EXPECT_EQ(deaths, 1) << "destroyed through its virtual destructor when the last share went";
}

TEST(ReceiverCommand, EqualityComparesEveryFieldButThePayload) {
  int deaths = 0;
  const CReceiverCommand base(55, CVrnStringA("Line"), CVrnStringA("Path"), 4);
  struct Row {
    const char* what;
    CReceiverCommand other;
    bool equal;
  };
  const std::vector<Row> rows = {
      {"same fields", CReceiverCommand(55, CVrnStringA("Line"), CVrnStringA("Path"), 4), true},
      {"other id", CReceiverCommand(56, CVrnStringA("Line"), CVrnStringA("Path"), 4), false},
      {"text differs in letter case", CReceiverCommand(55, CVrnStringA("line"), CVrnStringA("Path"), 4),
       false},
      {"text2 differs in letter case", CReceiverCommand(55, CVrnStringA("Line"), CVrnStringA("PATH"), 4),
       false},
      {"other intArg", CReceiverCommand(55, CVrnStringA("Line"), CVrnStringA("Path"), 5), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(base == row.other, row.equal);
    EXPECT_EQ(row.other == base, row.equal);
  }

  EXPECT_FALSE(CReceiverCommand(55, 4, 0, CVrnStringA("Line")) ==
               CReceiverCommand(55, 4, 1, CVrnStringA("Line")))
      << "other arg4";

  EXPECT_TRUE(CReceiverCommand(21, new CountingPayload(&deaths)) ==
              CReceiverCommand(21, new CountingPayload(&deaths)))
      << "commands that differ only in their payload are equal";
  EXPECT_TRUE(CReceiverCommand(21, new CountingPayload(&deaths)) == CReceiverCommand(21));
  EXPECT_EQ(deaths, 3);
}

TEST(ReceiverCommand, FlagsTakePartInEqualityAndSurviveCopies) {
  const CReceiverCommand plain(55, 1);
  const FlaggedCommand unique(55, 1, true, false);
  const FlaggedCommand always(55, 1, false, true);
  EXPECT_FALSE(plain == unique);
  EXPECT_FALSE(plain == always);
  EXPECT_FALSE(unique == always);

  const CReceiverCommand copy = unique;
  EXPECT_TRUE(copy.IsUnique());
  EXPECT_FALSE(copy.IsAlwaysQueued());
  EXPECT_TRUE(copy == unique);
}

}  // namespace
