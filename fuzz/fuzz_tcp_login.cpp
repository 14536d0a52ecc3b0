// The TCP port's login, against a loopback peer that sends the input and
// then ends its side: every wait of the login ends on the peer's close, so
// no input costs real seconds. The password goes to the socket only, after
// the peer asked for it, and reaches no trace and no error text.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/text_codec.h"
#include "platform/trace.h"
#include "runtime/exceptions.h"
#include "runtime/port_library.h"
#include "runtime/port_tcp.h"

namespace {

const std::string kPassword = "pW-7q!x";

std::mutex traceLock;
std::string traced;  // under traceLock

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A listener on 127.0.0.1, made once.
int Listener(std::uint16_t& port) {
  static std::uint16_t bound = 0;
  static const int fd = [] {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 4) != 0)
      std::abort();
    socklen_t size = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    bound = ntohs(address.sin_port);
    platform::SetTraceEnabled(true);
    platform::SetTraceCallback([](std::string_view line) {
      std::scoped_lock guard(traceLock);
      traced.append(line);
      traced += '\n';
    });
    return s;
  }();
  port = bound;
  return fd;
}

void Send(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads until `total` bytes came in all, the connection ends or (in case the
// port does not answer as expected) a second of real time passes.
void ReceiveUntil(int fd, std::string& received, std::size_t total) {
  while (received.size() < total) {
    pollfd one{fd, POLLIN, 0};
    if (::poll(&one, 1, 1000) <= 0) return;
    char area[512];
    const ssize_t n = ::recv(fd, area, sizeof area, 0);
    if (n <= 0) return;
    received.append(area, static_cast<std::size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::uint16_t port = 0;
  const int listener = Listener(port);
  {
    std::scoped_lock guard(traceLock);
    traced.clear();
  }
  // Byte 0 and byte 1 give the lengths of the peer's first two parts: the
  // greeting up to the login prompt, and what it sends once the port answered
  // the prompt. The third part comes after the password line.
  if (size < 2) return 0;
  const std::string sent(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t firstEnd = std::min<std::size_t>(data[0], sent.size());
  const std::size_t secondEnd = std::min<std::size_t>(firstEnd + data[1], sent.size());
  const std::string first = sent.substr(0, firstEnd);
  const std::string second = sent.substr(firstEnd, secondEnd - firstEnd);
  const std::string third = sent.substr(secondEnd);
  // Whether the port is to answer: after a banner's end it looks for the
  // prompt; the password prompt counts only in what comes after its answer.
  const std::string lowFirst = Lower(first);
  const std::size_t banner = lowFirst.find("}}\r\n");
  const bool answersPrompt =
      banner != std::string::npos && lowFirst.find("login:", banner + 4) != std::string::npos;
  // The peer waits for the password line only when its second part asks for
  // it. Without the waits the port may still find both prompts in the stream
  // (how the bytes come in segments decides), so the password line may come
  // whenever a password prompt follows a login prompt after the banner.
  const bool awaitsPassword = answersPrompt && Lower(second).find("password:") != std::string::npos;
  const std::string lowSent = Lower(sent);
  const std::size_t anyBanner = lowSent.find("}}\r\n");
  const std::size_t anyPrompt =
      anyBanner == std::string::npos ? anyBanner : lowSent.find("login:", anyBanner + 4);
  const bool mayGetPassword =
      anyPrompt != std::string::npos && lowSent.find("password:", anyPrompt + 6) != std::string::npos;
  std::string received;
  // The peer: each part, waiting for the port's answer where one is due, then
  // the end of its side; it reads until the port closes.
  std::thread peer([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    Send(fd, first);
    if (answersPrompt) {
      ReceiveUntil(fd, received, 2);
      Send(fd, second);
      if (awaitsPassword) ReceiveUntil(fd, received, 2 + kPassword.size() + 2);
    } else {
      Send(fd, second);
    }
    Send(fd, third);
    ::shutdown(fd, SHUT_WR);
    ReceiveUntil(fd, received, std::string::npos);
    ::close(fd);
  });
  std::wstring errorText;
  {
    auto tcp = std::make_shared<portlib::CTcpPort>(std::make_shared<portlib::CTcpLocator>(
        L"127.0.0.1", std::to_wstring(port), L"base", std::wstring(kPassword.begin(), kPassword.end())));
    try {
      tcp->Open();
    } catch (const aux_std::CStdException& error) {
      std::wstring part;
      errorText = error.GetCodeText();
      if (error.GetTitle(part)) errorText += L"|" + part;
      if (error.GetDescription(part)) errorText += L"|" + part;
    }
    tcp->Close();
  }
  peer.join();
  if (std::getenv("FUZZ_SHOW") != nullptr)
    std::fprintf(stderr, "received %zu bytes, error [%s]\n", received.size(),
                 platform::WideToUtf8(errorText).c_str());
  // The port sends the login's line end and then the password line, nothing else.
  const std::string login = "\r\n" + kPassword + "\r\n";
  if (login.compare(0, received.size(), received) != 0) std::abort();
  if (received.size() > 2 && !mayGetPassword) std::abort();
  if (sent.find(kPassword) == std::string::npos) {
    const std::string error = platform::WideToUtf8(errorText);
    std::scoped_lock guard(traceLock);
    if (traced.find(kPassword) != std::string::npos || error.find(kPassword) != std::string::npos)
      std::abort();
  }
  return 0;
}
