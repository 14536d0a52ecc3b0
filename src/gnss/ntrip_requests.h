#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"
#include "platform/net.h"
#include "platform/vrn_string.h"

// The NTRIP client's protocol pieces: the source-table and mount-point
// requests, the classification of a caster's first reply and a synchronous
// check that a host answers like a caster. The requests go out on a
// connected socket the caller owns. Basic authorization travels in the clear
// over plain TCP, as NTRIP 1 and 2 have it; credentials never reach the trace.

enum eServerReply : std::int32_t {
  eServerReplyUnknown = -1,
  eServerReplyOk = 0,
  eServerReplySourceTableOrWrongMp = 1,
  eServerReplyUnauthorized = 2,
  eServerReplyCustomError = 3,
  eServerReplyBadAnswer = 4,
  eServerVer2ReplyOk = 5,
  eServerVer2ReplyOkChunked = 8,
};

// Results of the two requests.
inline constexpr int kNtripRequestSent = 1;
inline constexpr int kNtripSourceTableRequestFailed = 10;
inline constexpr int kNtripMountPointRequestFailed = 12;

// How long the mount-point request waits for a GGA sentence.
inline constexpr std::uint32_t kNtripGgaWaitMs = 5000;
// How long checkNtripServerSync gives the caster to connect and answer.
inline constexpr std::uint32_t kNtripCheckTimeoutMs = 10000;
// The longest reply header that is read; a longer one is not an answer.
inline constexpr std::size_t kNtripMaxReplyHeaderBytes = 4096;

// Asks for the source table: version 1 asks for NTRIP 1.0 and never sends
// credentials; any other asks for 2.0, with Authorization when the user is
// not empty, on path "/?auth=1" unless noAuthQuery. A host holding CR, LF,
// NUL or a space, or a user holding ':' where credentials go out, sends
// nothing. 1 sent, 10 refused or not sent.
SONDREL_API int sendNtripSourceTableRequest(platform::SOCKET socket, const CVrnStringT<wchar_t>& host,
                                            std::int32_t port, const CVrnStringT<wchar_t>& user,
                                            const CVrnStringT<wchar_t>& password, std::int32_t version,
                                            bool noAuthQuery);

// Asks for a mount point's stream, with Authorization whenever the user is
// not empty. Versions 0 and 2 wait up to 5 s for the GGA buffer and send its
// sentence as Ntrip-GGA when it holds exactly one printable "$...*hh" line.
// The mount point and host are refused as above. 1 sent, 12 refused or not sent.
SONDREL_API int sendNtripMountPointRequest(platform::SOCKET socket, const CVrnStringT<wchar_t>& host,
                                           std::int32_t port, const CVrnStringT<char>& mountpoint,
                                           const CVrnStringT<wchar_t>& user,
                                           const CVrnStringT<wchar_t>& password, std::int32_t version);

// "Authorization: Basic <base64 of user:password>" and CR LF, the texts as
// UTF-8; empty for a user holding ':', which the caster would split wrongly.
SONDREL_API CVrnStringT<char> MakeBasicAuthorizationHeader(const CVrnStringT<wchar_t>& user,
                                                           const CVrnStringT<wchar_t>& password);

// The kind of a caster's first reply; errorText gets the caster's error
// text for eServerReplyCustomError and is emptied otherwise.
SONDREL_API eServerReply processServerStatusReply(const char* reply, CVrnStringT<wchar_t>& errorText);

// The value's name; "eServerReply??" (and a guard line) for any other value.
SONDREL_API CVrnStringT<wchar_t> eServerReplyToString(std::int32_t value);

// Connects, asks for the source table (kind 1: NTRIP 2, kinds 8 and 9:
// NTRIP 1) and classifies the caster's reply. Kind 0 only connects and gives
// 0. -1 for a failed connect, another kind, a failed send and a reply that is
// missing, longer than the bound or unfinished after 10 s on the layer's clock.
SONDREL_API std::int32_t checkNtripServerSync(const CVrnStringT<wchar_t>& host, std::int32_t port,
                                              std::int32_t kind, const CVrnStringT<wchar_t>& user,
                                              const CVrnStringT<wchar_t>& password);

// The text of a caster error code ("NAV00" to "NAV09"); false, leaving out
// untouched, for another code.
bool GetNtripErrorText(const char* code, CVrnStringT<wchar_t>& out);

// The value after the first occurrence of name up to the next line feed,
// without ':', spaces, CR and LF at its ends. False when the name is absent or
// no line feed follows it (a guard line).
bool GetNtripHeaderValue(const char* text, const char* name, CVrnStringT<char>& out);

// A caster's reply header read from a socket, bounded in bytes and time.
struct NtripReplyHeader {
  enum class End {
    kComplete,  // the header ended
    kClosed,    // the caster closed the connection first
    kTooLarge,  // no end within kNtripMaxReplyHeaderBytes
    kTimedOut,  // no end before the deadline
    kFailed,    // the wait or the receive failed
  };
  End end = End::kFailed;
  // What was read up to the header's end (or all of it when it did not end).
  std::string header;
  // Bytes that came behind the header's end in the same receive.
  std::string rest;
};

// Reads until the header ends: at the first blank line, or after the status
// line itself for "ICY 200 OK", behind which the stream follows at once.
// deadlineNs is on the layer's clock.
NtripReplyHeader ReadNtripReplyHeader(platform::SOCKET socket, std::int64_t deadlineNs);
