/*
 * Checks the path of an almanac from a receiver message to the provider's listener, its store and
 * its observers. A test hands a message to the listener or posts a notification, then waits on a
 * RecordingObserver, because the calls arrive asynchronously. The fixture swaps the global
 * receiver getter for one that returns its own model, and creates the provider on first use so
 * that a test can prepare the model or the file beforehand. Destroying the provider saves the
 * store, so tests reset it and read the file with a new AlmanacFileStore.
 */
#include "gnss/almanac_provider.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "demo/demo_messages.h"
#include "device/app_messages.h"
#include "listeners/almanac_listener.h"
#include "model/receiver_model_impl.h"
#include "support/listener_kit.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace vrn::comm::vrn_gnss;

// A packed field as a value: a reference to one would not be aligned.
template <class T>
T Value(T v) {
  return v;
}

// The value is the satellite number or L-band id, and the flag names the constellation: 1 for GPS,
// 2 for GLONASS and 256 for L-band in these tests.
struct Call {
  std::uint32_t message;
  std::int32_t value;
  std::uint32_t flag;
  bool operator==(const Call&) const = default;
};

// Writes down its calls; an action may run inside each.
class RecordingObserver : public IAlmanacObserver {
 public:
  bool OnAlmanacEvent(std::uint32_t message, std::int32_t value, std::uint32_t flag) override {
    // Runs before the call is recorded and outside the lock, so once waitFor sees the n-th call,
    // its action has finished.
    if (action) action(value);
    std::scoped_lock lock(lock_);
    calls_.push_back({message, value, flag});
    changed_.notify_all();
    return true;
  }
  // True once n calls came (bounded in real time).
  bool waitFor(std::size_t n) {
    std::unique_lock lock(lock_);
    // The predicate is checked under the lock, also before the first wait, so calls that came
    // earlier count. A timeout returns false.
    return changed_.wait_for(lock, testsupport::kSoon, [&] { return calls_.size() >= n; });
  }
  std::vector<Call> calls() const {
    // Returns a copy made under the lock, because further calls may arrive while the test
    // compares.
    std::scoped_lock lock(lock_);
    return calls_;
  }

  // Read without the lock, so it has to be set before the observer is added.
  std::function<void(std::int32_t value)> action;

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// Global because the getter's lambda captures nothing. Null plays the part of a missing receiver
// model.
IReceiverModel* g_model = nullptr;

class AlmanacProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    g_model = &model_;
    previous_ = SetAlmanacReceiverGetter([] { return g_model; });
  }
  void TearDown() override {
    // The provider goes first, while the getter, the model and the data folder it may use in its
    // last save are still in place.
    provider_.reset();
    SetAlmanacReceiverGetter(previous_);
    g_model = nullptr;
  }

  CAlmanacProvider& Provider() {
    if (!provider_) provider_ = std::make_unique<CAlmanacProvider>();
    return *provider_;
  }
  // What the model's list hands the listener on the receiver thread.
  void Hand(std::unique_ptr<CKVLMessage> message) { Provider().GetListener()->handle(message.get()); }
  // Sends a GPS almanac after the messages before it and waits for its call,
  // so that everything posted before has been handled.
  void Settle(RecordingObserver& observer, std::size_t callsSoFar) {
    // Index 0 is satellite 1, as index 16 is satellite 17. This relies on messages being handled
    // in the order they were posted.
    Hand(demo_messages::MakeGpsAlmanac(0));
    ASSERT_TRUE(observer.waitFor(callsSoFar + 1));
  }

  const std::uint32_t kAlmanac = AppMessage(5031);
  // Declared before the model and provider and so destroyed after them; the alm.xml they use stays
  // in a folder of the test's own.
  testsupport::ScopedDataFolder folder_;
  CReceiverModelImpl model_;
  std::unique_ptr<CAlmanacProvider> provider_;  // goes before the model
  AlmanacReceiverGetter previous_ = nullptr;
};

TEST_F(AlmanacProvider, AlmanacIsCopiedIntoTheStoreAndReportedByItsNumber) {
  auto observer = std::make_shared<RecordingObserver>();
  Provider().AddObserver(observer);
  Provider().SetListenerYear(2021);
  Hand(demo_messages::MakeGpsAlmanac(16));     // satellite 17
  Hand(demo_messages::MakeGlonassAlmanac(2));  // slot 3: satellite 40
  ASSERT_TRUE(observer->waitFor(2));
  EXPECT_EQ(observer->calls(), (std::vector<Call>{{kAlmanac, 17, 1}, {kAlmanac, 40, 2}}));
  std::shared_ptr<const GPSAlmanac> stored;
  ASSERT_TRUE(Provider().GetGpsAlmanac(17, stored));
  std::shared_ptr<const GPSAlmanac> decoded;
  ASSERT_TRUE(Provider().GetListener()->getGpsAlmanac(17, decoded));
  // Different pointers with equal contents show that the store holds its own copy and not the
  // listener's record.
  EXPECT_NE(stored.get(), decoded.get());
  EXPECT_EQ(Value(stored->toa), Value(decoded->toa));
  GlonassAlmanacBlock block{};
  // The block is looked up by satellite number 40, not by slot 3.
  ASSERT_TRUE(Provider().GetGlonassAlmanacBlock(40, block));
  EXPECT_EQ(Value(block.item.satellite), 40);
}

TEST_F(AlmanacProvider, ListenerYearIsSetOnlyThroughTheProvider) {
  EXPECT_TRUE(Provider().IsListenerYearUnknown());
  Provider().SetListenerYear(2024);
  EXPECT_FALSE(Provider().IsListenerYearUnknown());
  EXPECT_EQ(Provider().GetListener()->getYear(), 2024);
}

TEST_F(AlmanacProvider, ReportsTheReceivedNumberWithoutARecordAndNothingForOthers) {
  auto observer = std::make_shared<RecordingObserver>();
  Provider().AddObserver(observer);
  // No GPS record 9 at the listener: reported as received.
  Provider().PostMessage(kAlmanac, 9, 1);
  // A flag that names no constellation, and a negative value, notify nobody.
  Provider().PostMessage(kAlmanac, 5, 64);
  Provider().PostMessage(kAlmanac, 5, 512);
  // As a signed 32-bit value this is -1.
  Provider().PostMessage(kAlmanac, 0xFFFFFFFFu, 1);
  // One call is expected so far, so this waits for a second. A stray call from the posts above
  // would stand before it in the list and fail the comparison.
  Settle(*observer, 1);
  EXPECT_EQ(observer->calls(), (std::vector<Call>{{kAlmanac, 9, 1}, {kAlmanac, 1, 1}}));
  std::shared_ptr<const GPSAlmanac> none;
  EXPECT_FALSE(Provider().GetGpsAlmanac(9, none));
}

TEST_F(AlmanacProvider, LbandRecordIsReportedByItsIdWhichIsForgottenAfterTheObservers) {
  auto observer = std::make_shared<RecordingObserver>();
  bool foundById = false;
  // Looks the record up during the notification, because the id leads to a name only until the
  // observers have returned.
  observer->action = [&](std::int32_t id) {
    std::shared_ptr<const LbandAlmanac> r;
    foundById = Provider().GetLbandAlmanacBySatellite(id, r) && r->SatId == L"AORE";
  };
  Provider().AddObserver(observer);
  Hand(testsupport::Reply("LB_SAT_LIST", "{0,1,2,3,AORE,-15.5}"));
  ASSERT_TRUE(observer->waitFor(1));
  EXPECT_EQ(observer->calls(), (std::vector<Call>{{kAlmanac, 0, 256}}));
  EXPECT_TRUE(foundById);
  std::wstring name;
  // Polled, since the name is dropped after the observer's call, which can be later than the
  // return of waitFor.
  EXPECT_TRUE(testsupport::Eventually([&] { return !Provider().GetListener()->getLbandName(0, name); }));
  std::shared_ptr<const LbandAlmanac> r;
  EXPECT_FALSE(Provider().GetLbandAlmanacBySatellite(0, r));
  // The record itself stays in the store under its name; only the way by id is gone.
  ASSERT_TRUE(Provider().GetLbandAlmanac(CVrnStringW(L"AORE"), r));
  EXPECT_EQ(Value(r->longitude), -15.5F);
}

TEST_F(AlmanacProvider, ObserversAreHeldOnceAndWeaklyAndMayLeaveDuringTheirCall) {
  auto twice = std::make_shared<RecordingObserver>();
  Provider().AddObserver(twice);
  Provider().AddObserver(twice);
  // One removal must be enough after two additions, which the empty call list at the end confirms.
  Provider().RemoveObserver(twice);
  auto dead = std::make_shared<RecordingObserver>();
  Provider().AddObserver(dead);
  dead.reset();
  // Leaves during its first call.
  auto leaving = std::make_shared<RecordingObserver>();
  // Captured by reference, as a copy of the shared pointer inside the observer's own action would
  // keep it alive forever.
  leaving->action = [&](std::int32_t) { Provider().RemoveObserver(leaving); };
  // Whichever of the pair is called first takes the other out: it is not called after.
  auto first = std::make_shared<RecordingObserver>();
  auto second = std::make_shared<RecordingObserver>();
  first->action = [&](std::int32_t) { Provider().RemoveObserver(second); };
  second->action = [&](std::int32_t) { Provider().RemoveObserver(first); };
  auto staying = std::make_shared<RecordingObserver>();
  for (const auto& o : {leaving, first, second, staying}) Provider().AddObserver(o);
  Hand(demo_messages::MakeGpsAlmanac(3));
  Hand(demo_messages::MakeGpsAlmanac(4));
  ASSERT_TRUE(staying->waitFor(2));
  EXPECT_EQ(leaving->calls().size(), 1u);
  // The one called first removes the other and then receives both messages, so the counts are 2
  // and 0 in either order.
  EXPECT_EQ(first->calls().size() + second->calls().size(), 2u);
  EXPECT_TRUE(first->calls().empty() || second->calls().empty());
  EXPECT_TRUE(twice->calls().empty());
}

TEST_F(AlmanacProvider, StoreIsLoadedAtCreationAndSavedAtTheEnd) {
  // Written before the first Provider() call, because the provider reads the file when it is
  // created.
  AlmanacFileStore earlier;
  auto gps = std::make_shared<GPSAlmanac>();
  gps->prncode = 30;
  earlier.SetGpsAlmanac(gps);
  ASSERT_TRUE(earlier.SaveFile());

  auto observer = std::make_shared<RecordingObserver>();
  Provider().AddObserver(observer);
  std::shared_ptr<const GPSAlmanac> r;
  EXPECT_TRUE(Provider().GetGpsAlmanac(30, r));
  Hand(demo_messages::MakeGpsAlmanac(16));
  ASSERT_TRUE(observer->waitFor(1));
  // Destruction writes the file, which must then hold both record 30 from the earlier file and
  // satellite 17 from the message.
  provider_.reset();

  AlmanacFileStore later;
  ASSERT_TRUE(later.LoadFile());
  EXPECT_TRUE(later.GetGpsAlmanac(30, r));
  EXPECT_TRUE(later.GetGpsAlmanac(17, r));
}

TEST_F(AlmanacProvider, WithoutAReceiverModelThereIsNoListenerAndTheFileIsStillSaved) {
  // Must come before the first Provider() call, so that the provider is created without a model.
  g_model = nullptr;
  EXPECT_EQ(Provider().GetListener(), nullptr);
  // Without a listener the answer is false, not unknown, and setting a year below must simply be
  // harmless.
  EXPECT_FALSE(Provider().IsListenerYearUnknown());
  Provider().SetListenerYear(2024);
  std::shared_ptr<const LbandAlmanac> r;
  EXPECT_FALSE(Provider().GetLbandAlmanacBySatellite(0, r));
  auto gps = std::make_shared<GPSAlmanac>();
  gps->prncode = 5;
  // Goes straight into the store, as there is no listener to bring in a record.
  Provider().GetStore().SetGpsAlmanac(gps);
  provider_.reset();
  AlmanacFileStore later;
  ASSERT_TRUE(later.LoadFile());
  std::shared_ptr<const GPSAlmanac> saved;
  EXPECT_TRUE(later.GetGpsAlmanac(5, saved));
}

}  // namespace
