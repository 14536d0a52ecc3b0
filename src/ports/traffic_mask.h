#pragma once

#include <cstddef>
#include <string>

#include "platform/export.h"

namespace vrn::comm::vrn_ports {

// Follows a port's traffic in both directions, across blocks, and masks what
// carries a secret: the value of a command that sets a PIN or a password
// ("set,modem/a/pin,..", "set,wlan/ap/passwd,..", up to its line end with
// the check value), and the text of a reply whose tag reads one back
// ("%ABOUT_BT_PIN%", "%ABOUT_EXT_WLAN_PWD%", for the length its frame gives).
// Masked bytes become RSPort::kMaskByte; line ends are kept. Not locked:
// each direction has one caller at a time.
class SONDREL_API TrafficSecretMask {
 public:
  void mask(bool sent, unsigned char* data, std::size_t size);

 private:
  // A command line being read, and whether its value is being masked.
  struct LineState {
    std::string line;
    bool masking = false;
  };
  // Where a reply frame's head is being read.
  struct ReplyState {
    int state = 0;
    int digits = 0;
    std::size_t length = 0;
    std::string tag;
    std::size_t remaining = 0;
  };

  static bool MasksLine(LineState& s, unsigned char b);
  static bool MasksReply(ReplyState& s, unsigned char b);
  static void StepReply(ReplyState& s, unsigned char b);

  LineState sentLines_;
  LineState receivedLines_;
  ReplyState receivedReplies_;
};

}  // namespace vrn::comm::vrn_ports
