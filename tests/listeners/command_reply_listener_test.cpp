/*
 * Checks two listeners that pick text replies by their tag, keep the text and post an event. One
 * waits for the answer to a single command and reports whether it was taken; the other files
 * numbered notes under the number at the end of the tag. Both are fed through handle, whose result
 * says whether the message was theirs, even if nothing was posted for it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "device/listener_list.h"
#include "listeners/command_reply_listener.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;

TEST(CommandReplyListener, TheReplyToItsTagTellsWhetherTheCommandWasTaken) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CCommandReplyListener> listener(CreateCommandReplyListener(sink, L"SETRATE", 6, 2, 0));
  ASSERT_NE(listener, nullptr);
  EXPECT_TRUE(listener->handle(Reply("SETRATE", " rate set \r\n").get()));
  EXPECT_TRUE(listener->handle(Error("SETRATE", "bad").get()));
  EXPECT_FALSE(listener->handle(Reply("SETRATE1", "other").get()));
  EXPECT_FALSE(listener->handle(Reply("setrate", "other").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  // The first word holds the factory's fourth argument in its upper half and the outcome in its
  // lower: 2 * 65536 + 1 = 131073 for a reply, 131072 for an error. The third argument, 6, fills
  // the second word.
  EXPECT_EQ(sink->take(), (std::vector{Posted(AppMessage(5047), 131073, 6), Posted(AppMessage(5047), 131072, 6)}));
  std::wstring text;
  EXPECT_TRUE(listener->getReply(text));
  EXPECT_EQ(text, L"bad");  // the last reply, as it came

  listener->handle(Reply("SETRATE", " rate set \r\n").get());
  listener->getReply(text);
  EXPECT_EQ(text, L" rate set \r\n");
}

TEST(CommandReplyListener, AListDeletesItOnlyWhenCreatedSo) {
  auto sink = std::make_shared<RecordingEventSink>();
  ListenerList list;
  CCommandReplyListener* owned = CreateCommandReplyListener(sink, L"DISCONNECT_BT", 219, 0, 1);
  // The last argument is 0, so the unique_ptr stays the owner; a list that deleted this one as
  // well would free it twice.
  std::unique_ptr<CCommandReplyListener> kept(CreateCommandReplyListener(sink, L"DISCONNECT_BT", 219, 0, 0));
  EXPECT_TRUE(owned->isOwnedByList());
  EXPECT_FALSE(kept->isOwnedByList());
  list.Add(owned);
  list.Add(kept.get());
  EXPECT_TRUE(list.Remove(owned));  // deleted by the list (the leak checker would tell)
  // Taken off before the end of the test, as kept is destroyed before list, which would otherwise
  // still hold its pointer.
  EXPECT_TRUE(list.Remove(kept.get()));
  EXPECT_TRUE(kept->handle(Reply("DISCONNECT_BT", "").get()));
}

TEST(NoteStrListener, NotesAreKeptByTheirNumber) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CNoteStrListener> notes(CreateNoteStrListener(sink, 9));
  ASSERT_NE(notes, nullptr);
  EXPECT_TRUE(notes->handle(Reply("NOTESTR3", "  third \r\n").get()));
  EXPECT_TRUE(notes->handle(Reply("NOTESTR1", "first").get()));
  std::wstring note = L"untouched";
  // Notes 3 and 1 have arrived, so the list reaches up to 3: number 4 is refused, while 0 and 2
  // exist as empty notes. Unlike a command's reply, a note loses the blanks and line end around
  // it.
  EXPECT_FALSE(notes->getNote(4, note));
  EXPECT_EQ(note, L"untouched");
  ASSERT_TRUE(notes->getNote(3, note));
  EXPECT_EQ(note, L"third");
  ASSERT_TRUE(notes->getNote(0, note));
  EXPECT_EQ(note, L"");
  ASSERT_TRUE(notes->getNote(2, note));
  EXPECT_EQ(note, L"");
  EXPECT_EQ(sink->take(), (std::vector{Posted(AppMessage(5015), 3, 9), Posted(AppMessage(5015), 1, 9)}));
}

TEST(NoteStrListener, OddNumbersAndOtherRepliesAreHandledSafely) {
  auto sink = std::make_shared<RecordingEventSink>();
  CNoteStrListener notes(sink, 0);
  struct Row {
    const char* tag;
    bool handled;
    bool posted;
  };
  const Row rows[] = {
      {"NOTESTRx", true, true},           // no digits: note 0
      {"NOTESTR-2", true, false},         // negative: ignored
      {"NOTESTR2000000000", true, false}, // far beyond any note the receiver keeps
      {"NOTESTR1024", true, false},
      {"NOTE", false, false},
      {"XNOTESTR1", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    // A tag that starts with NOTESTR is claimed even if its number is refused; only the event is
    // left out.
    EXPECT_EQ(notes.handle(Reply(row.tag, "text").get()), row.handled);
    EXPECT_EQ(sink->take().size(), row.posted ? 1u : 0u);
  }
  // Error replies are not notes.
  EXPECT_FALSE(notes.handle(Error("NOTESTR1", "text").get()));
  std::wstring note;
  EXPECT_TRUE(notes.getNote(0, note));
  EXPECT_EQ(note, L"text");
  // Still false, so neither the refused numbers nor the error reply made the list grow beyond note
  // 0.
  EXPECT_FALSE(notes.getNote(1, note));
}

}  // namespace
