/*
 * Sends text, raw bytes and failed guards through the trace functions and compares what arrives at
 * a capture object or in a log file. The UI hook tests use the same capture to show that messages
 * are traced when no host hooks are set, then install hooks that record the order of calls. Sink,
 * hooks and guard count outlive a single call, so the tests set or clear what they depend on and
 * compare the count with an earlier reading.
 */
#include "platform/trace.h"

#include <gtest/gtest.h>

#include "platform/ui_hooks.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

TEST(Trace, NarrowAndWideLinesReachTheSinkAsUtf8) {
  testsupport::TraceCapture capture;
  vrnutils::TraceA("CComDevice::SendMessageToReceiver(): *** timeout write error *** delay %d", 12);
  vrnutils::TraceW(L"[%ls] %.3f", L"GnssHelper \u00E9", 1.5);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CComDevice::SendMessageToReceiver(): *** timeout write error *** delay 12");
  EXPECT_EQ(lines[1], "[GnssHelper \xC3\xA9] 1.500");
}

TEST(Trace, RawBlockIsOneEntryWithCountAndHexBytes) {
  testsupport::TraceCapture capture;
  // The length is passed apart from the data, so the leading zero byte does not end the block, and
  // '\r' appears as 0D instead of breaking the line.
  const unsigned char bytes[] = {0x00, 0x7F, 0xAB, '\r'};
  vrnutils::TraceRaw("W_3:", bytes, 4);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], "W_3: [4] 00 7F AB 0D");
}

TEST(Trace, GuardLineNamesFileLineAndExpressionAndIsCounted) {
  testsupport::TraceCapture capture;
  // Other code in the process may already have raised the count, so only the rise is checked: one
  // for the false guard, one for the explicit failure, none for the true guard.
  const auto before = platform::GuardFailureCount();
  const int value = 3;
  EXPECT_FALSE(VRN_GUARD(value == 4));
  EXPECT_TRUE(VRN_GUARD(value == 3));
  VRN_GUARD_FAIL("Unknown baud rate");
  EXPECT_EQ(platform::GuardFailureCount(), before + 2);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 tests for a prefix, so the file name must come without its folders. The
  // line number after it is left open.
  EXPECT_EQ(lines[0].rfind("[trace_test.cpp @ ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("] GUARD ERROR: (value == 4)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("] GUARD ERROR: (\"Unknown baud rate\")"), std::string::npos) << lines[1];
}

TEST(Trace, FileSinkAppendsLinesAndOffSinkWritesNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.file("trace.log");
  ASSERT_TRUE(platform::SetTraceSink(platform::TraceSinkKind::File, path));
  vrnutils::TraceA("first %s", "line");
  vrnutils::TraceA("second");
  ASSERT_TRUE(platform::SetTraceSink(platform::TraceSinkKind::Off));
  vrnutils::TraceA("not written");
  EXPECT_EQ(testsupport::ReadText(path), "first line\nsecond\n");
  // A file that cannot be opened makes the call fail, and the sink in force before it, here Off,
  // stays.
  EXPECT_FALSE(platform::SetTraceSink(platform::TraceSinkKind::File, dir.file("no/such/folder/x.log")));
  EXPECT_EQ(platform::GetTraceSinkKind(), platform::TraceSinkKind::Off);
}

TEST(UiHooks, HeadlessDefaultsTraceAndAnswerNoWindow) {
  testsupport::TraceCapture capture;
  platform::ClearUiHooks();
  vrnutils::GetUserMessageService().ShowText(L"Bluetooth is off");
  { qfUiUtils::CBusyMessage busy(L"Accessing receiver"); }
  EXPECT_EQ(qfUiUtils::GetReferenceWindow(nullptr), nullptr);
  EXPECT_TRUE(capture.contains("Bluetooth is off"));
  EXPECT_TRUE(capture.contains("Accessing receiver"));
}

TEST(UiHooks, HostHooksReceiveMessagesAndBusyLifetime) {
  std::vector<std::wstring> events;
  platform::UiHooks hooks;
  hooks.showUserMessage = [&](platform::UserMessageKind kind, const std::wstring& text) {
    events.push_back((kind == platform::UserMessageKind::Text ? L"text:" : L"other:") + text);
  };
  hooks.showBusy = [&](const std::wstring& text) { events.push_back(L"busy:" + text); };
  hooks.hideBusy = [&] { events.push_back(L"hide"); };
  platform::SetUiHooks(hooks);
  vrnutils::GetUserMessageService().ShowOther(L"n");
  {
    qfUiUtils::CBusyMessage busy(L"wait");
    events.push_back(L"work");
  }
  // The hooks hold references to the local events vector, so they must be removed before it goes
  // out of scope.
  platform::ClearUiHooks();
  // "hide" follows "work" because the busy message ends with its block, not right after it is
  // shown.
  const std::vector<std::wstring> expected = {L"other:n", L"busy:wait", L"work", L"hide"};
  EXPECT_EQ(events, expected);
}

}  // namespace
