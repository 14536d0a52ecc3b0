#include "platform/win_error.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <thread>

namespace {

using namespace platform;

TEST(WinError, LinuxErrorsMapToTheCodesCallersObserve) {
  struct Row {
    int err;
    std::uint32_t win32;
    int wsa;
  };
  const Row rows[] = {
      {ENOENT, 2, 10022},        {ENOTDIR, 3, 10022},      {EACCES, 5, 10013},   {EBADF, 6, 10009},
      {EEXIST, 80, 10022},       {EINVAL, 87, 10022},      {ENOSPC, 112, 10022}, {ENXIO, 1167, 10022},
      {ENODEV, 1167, 10022},     {EINPROGRESS, 31, 10035}, {EAGAIN, 32, 10035},  {ECONNREFUSED, 31, 10061},
      {ETIMEDOUT, 1460, 10060},  {ECONNRESET, 31, 10054},  {EPIPE, 109, 10054},  {ENOTCONN, 31, 10057},
      {EHOSTUNREACH, 31, 10065}, {EADDRINUSE, 31, 10048},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "errno " << row.err);
    EXPECT_EQ(Win32ErrorFromErrno(row.err), row.win32);
    EXPECT_EQ(WsaErrorFromErrno(row.err), row.wsa);
  }
  EXPECT_EQ(WsaErrorFromAddrInfo(EAI_NONAME), 11001);
  EXPECT_EQ(WsaErrorFromAddrInfo(0), 0);
}

TEST(WinError, LastErrorIsKeptPerThread) {
  SetLastError(0);
  EXPECT_EQ(SetLastErrorFromErrno(ENOENT), 2u);
  std::uint32_t other = 99;
  std::thread t([&] {
    other = GetLastError();
    WSASetLastErrorFromErrno(ECONNREFUSED);
  });
  t.join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), 2u);
  WSASetLastError(10035);
  EXPECT_EQ(WSAGetLastError(), 10035);
}

TEST(WinError, MessageTableKnowsTheLibrarysCodesOnly) {
  std::wstring text;
  EXPECT_TRUE(SystemMessageText(10061, text));
  EXPECT_EQ(text.substr(text.size() - 2), L"\r\n");
  EXPECT_TRUE(SystemMessageText(1460, text));
  // These two are left to the error-text file and the fallback text.
  EXPECT_FALSE(SystemMessageText(1234, text));
  EXPECT_FALSE(SystemMessageText(12345, text));
}

}  // namespace
