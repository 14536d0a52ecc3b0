// Prints what the library can do so far: its link-name tables and the
// answers of a port that is not connected.
#include <cstdio>
#include <cstring>

#include "platform/data_folder.h"
#include "platform/text_codec.h"
#include "ports/comm_convert.h"
#include "ports/port.h"

namespace {

using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::NullPort;

std::string Narrow(const CVrnStringW& text) { return platform::WideToUtf8(text.str()); }

void PrintBaudTable() {
  std::printf("Baud rates (index: rate)\n");
  for (unsigned i = 0; i < 12; ++i) std::printf("  %2u: %s\n", i, comm_convert::BaudIndexToText(i).c_str());
}

void PrintControllerPorts() {
  std::printf("Controller ports (number: name)\n");
  for (int n : {0, 1, 5, 256, 257, 400, 409, 1001, 2001, 2002}) {
    std::printf("  %4d: %s\n", n, Narrow(comm_convert::PortNumberToName(n)).c_str());
  }
}

void PrintReceiverPorts() {
  std::printf("Receiver ports (id: long form, short form, takes a rate)\n");
  const int ids[] = {-1,     0,      1,      2,      3,      100000, 100004, 200000, 200001, 300000,
                     300101, 300201, 300501, 400000, 400009, 400100, 450000, 460000, 500000};
  for (int id : ids) {
    std::printf("  %7d: %-12s %-9s %s\n", id, ReceiverPortIdToName(id, true, 0).c_str(),
                ReceiverPortIdToName(id, false, 0).c_str(), ReceiverPortTakesRate(id) ? "yes" : "no");
  }
}

void PrintMultiBase() {
  std::printf("Multi-base output frames (bases: length; delays)\n");
  for (int n = 1; n <= 4; ++n) {
    MultiBaseSettings settings;
    settings.count = n;
    std::printf("  %d: %.3f;", n, MultiBaseFrameLength(settings));
    for (int k = 1; k <= n; ++k) std::printf(" %.3f", MultiBaseFrameDelayFor(settings, k));
    std::printf("\n");
  }
}

void PrintNullPort() {
  NullPort& port = *NullPort::getInstance();
  const AsyncTimer timer(100);
  const unsigned char byte = 0;
  std::printf("Unconnected port: open %s, send result %d, baud rate %d\n", port.isOpen() ? "yes" : "no",
              static_cast<int>(port.send(&byte, 1, timer)), port.getBaudRate());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: sondrel-info\nPrints the link-name tables of libsondrel.\n");
    return 0;
  }
  std::printf("sondrel instrument-link layer\n");
  std::printf("Data folder: %s\n\n", platform::DataFolder().c_str());
  PrintBaudTable();
  PrintControllerPorts();
  PrintReceiverPorts();
  std::printf("Position text: %s\n", comm_convert::FormatW84Position(-33.5, 151.25, 12.3).c_str());
  PrintMultiBase();
  PrintNullPort();
  return 0;
}
