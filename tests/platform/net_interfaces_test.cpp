// The system's adapter list, read in a network namespace of the test's own
// whose interfaces the test makes: a veth pair, one end up, one down.
#include "platform/net_interfaces.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/private_network.h"

namespace {

class PrivateNetwork : public testing::Environment {
 public:
  void SetUp() override { testsupport::EnterPrivateNetwork(); }
};
const testing::Environment* const kPrivateNetwork = testing::AddGlobalTestEnvironment(new PrivateNetwork);

bool Ip(const std::string& arguments) {
  const std::string command = "ip " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;  // NOLINT(concurrency-mt-unsafe): one thread
}

TEST(NetInterfaces, ListsTheIPv4AddressesOfInterfacesThatAreUpAndNotLoopback) {
  // Never on the host's own interfaces.
  if (!testsupport::InPrivateNetwork()) GTEST_SKIP() << "needs a private network namespace";
  if (!Ip("link add sd0 type veth peer name sd1")) GTEST_SKIP() << "no veth interfaces here";
  ASSERT_TRUE(Ip("addr add 10.77.1.5/24 dev sd0"));
  ASSERT_TRUE(Ip("addr add 10.77.2.6/16 dev sd1"));
  ASSERT_TRUE(Ip("link set sd0 up"));
  // lo is up with 127.0.0.1; sd1 stays down.
  std::vector<platform::NetInterfaceAddress> list;
  ASSERT_TRUE(platform::NetInterfaces().list(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "sd0");
  EXPECT_STREQ(::inet_ntoa(list[0].address), "10.77.1.5");
  EXPECT_STREQ(::inet_ntoa(list[0].netmask), "255.255.255.0");

  ASSERT_TRUE(Ip("link set sd1 up"));
  ASSERT_TRUE(platform::NetInterfaces().list(list));
  EXPECT_EQ(list.size(), 2u);
  Ip("link del sd0");
}

class OneAddress : public platform::NetIfEnumerator {
 public:
  bool list(std::vector<platform::NetInterfaceAddress>& out) override {
    out.assign(1, {});
    out[0].name = "fake";
    return true;
  }
};

TEST(NetInterfaces, AnInstalledListTakesThePlaceOfTheSystemsUntilItsScopeEnds) {
  OneAddress fake;
  {
    platform::ScopedNetInterfaces use(fake);
    EXPECT_EQ(&platform::NetInterfaces(), &fake);
  }
  EXPECT_NE(&platform::NetInterfaces(), &fake);
}

}  // namespace
