/*
 * Checks a listener that turns the receiver's file and storage replies into application events,
 * and the free functions that take a file entry apart. The listener picks its action by the
 * reply's tag, posts to a recording sink and keeps the file list, the current log name and an
 * unfinished storage text between calls. The first two are read back through getters; the third
 * shows only when its closing brace lets the sizes be posted. A listing runs as RESETLIST,
 * repeated FILELIST and LISTUPTODATE, and its stored entries are the input of SplitFileEntry and
 * the two parse functions.
 */
#include "listeners/receiver_file_listener.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "device/listener_list.h"
#include "platform/text_codec.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"
#include "support/test_message.h"
#include "support/trace_capture.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using testsupport::ReplyKind;
using Events = std::vector<RecordingEventSink::Event>;

// Differs from the result values in the reply table, so an event with its two words swapped fails
// there.
constexpr std::uint32_t kContext = 7;

class ReceiverFileListenerTest : public ::testing::Test {
 protected:
  bool Take(ReplyKind kind, const char* tag, const char* body) {
    // The reply is a temporary that ends with this statement, so the listener has to copy whatever
    // it keeps.
    return listener->handle(testsupport::MakeReply(kind, tag, body).get());
  }
  bool Take(const char* tag, const char* body) { return Take(ReplyKind::RE, tag, body); }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  // The last argument marks the listener as owned by a list, but it is never added to one here, so
  // the unique_ptr alone deletes it.
  std::unique_ptr<CReceiverFileListener> listener{CreateReceiverFileListener(sink, kContext, 1)};
};

struct ReplyRow {
  ReplyKind kind;
  const char* tag;
  const char* body;
  // Independent of the events: an error reply to CURLOG posts and still returns false, while a
  // CFSIZE too large for the event word returns true and posts nothing.
  bool handled;
  Events events;
};

// A size or count is read from the front of the body, and a text without a number gives 0. A log
// period goes from seconds to whole milliseconds, cut toward zero: 0.0015 becomes 1. Negative
// values go out as unsigned words, so -5 is 0xFFFFFFFB and a period of -1 is -1000, or 0xFFFFFC18.
TEST_F(ReceiverFileListenerTest, EachReplyPostsItsEventWithTheContextOnItsSide) {
  const auto RE = ReplyKind::RE;
  const auto ER = ReplyKind::ER;
  // A log period needs a comma behind an opening brace; "1,{2}" has them the wrong way round and
  // is not handled. Error replies are not treated alike: for CFSIZE the body is ignored and 0 goes
  // out, while LS, LOGPERIOD and the GET_STORAGE replies are still read.
  const ReplyRow rows[] = {
      // The create and log-period events carry the value first.
      {RE, "CREATE", "", true, {Posted(AppMessage(5012), 1, kContext)}},
      {ER, "CREATE", "no", true, {Posted(AppMessage(5012), 0, kContext)}},
      {RE, "REMOVE", "", true, {Posted(AppMessage(5013), kContext, 1)}},
      {ER, "REMOVE", "", true, {Posted(AppMessage(5013), kContext, 0)}},
      {RE, "CURLOG", "/log/a", true, {Posted(AppMessage(5011), kContext, 0)}},
      {ER, "CURLOG", "", false, {Posted(AppMessage(5011), kContext, 0)}},
      {RE, "RESETLIST", "", true, {}},
      {ER, "RESETLIST", "", true, {}},
      {RE, "FILELIST", "{a,1,2}", true, {Posted(AppMessage(5081), kContext, 0)}},
      {RE, "FILELIST", "", true, {Posted(AppMessage(5081), kContext, 0)}},
      {ER, "FILELIST", "{a,1,2}", false, {}},
      {RE, "LISTUPTODATE", "", true, {Posted(AppMessage(5082), kContext, 0)}},
      {ER, "LISTUPTODATE", "", true, {Posted(AppMessage(5082), kContext, 0)}},
      {ER, "FILEINFO", "{1024,1024,0}", false, {}},
      {RE, "CFSIZE", " 12345 bytes", true, {Posted(AppMessage(5083), kContext, 12345)}},
      {RE, "CFSIZE", "", true, {Posted(AppMessage(5083), kContext, 0)}},
      {RE, "CFSIZE", "size", true, {Posted(AppMessage(5083), kContext, 0)}},
      {RE, "CFSIZE", "-5", true, {Posted(AppMessage(5083), kContext, 0xFFFFFFFBu)}},
      {ER, "CFSIZE", "99", true, {Posted(AppMessage(5083), kContext, 0)}},
      // Does not fit the event word: refused, not wrapped.
      {RE, "CFSIZE", "4294967296", true, {}},
      {RE, "INITFILEASYSTEM", "", true, {Posted(AppMessage(5082), kContext, 0)}},
      {ER, "INITFILEASYSTEM", "", true, {Posted(AppMessage(5082), kContext, 0)}},
      {RE, "GET_STORAGE_AUTO_EXPORT", "on", true, {Posted(AppMessage(5086), kContext, 1)}},
      {RE, "GET_STORAGE_AUTO_EXPORT", "On", true, {Posted(AppMessage(5086), kContext, 0)}},
      {RE, "GET_STORAGE_AUTO_EXPORT", "off", true, {Posted(AppMessage(5086), kContext, 0)}},
      {ER, "GET_STORAGE_AUTO_EXPORT", "on", true, {Posted(AppMessage(5086), kContext, 1)}},
      {RE, "SET_STORAGE_AUTO_EXPORT", "", true, {Posted(AppMessage(5087), kContext, 1)}},
      {ER, "SET_STORAGE_AUTO_EXPORT", "", true, {Posted(AppMessage(5087), kContext, 0)}},
      {RE, "GET_STORAGE_STATUS", "formatting", true, {Posted(AppMessage(5088), kContext, 5)}},
      {ER, "GET_STORAGE_STATUS", "used", true, {Posted(AppMessage(5088), kContext, 1)}},
      {RE, "LS", "3 files", true, {Posted(AppMessage(5084), kContext, 3)}},
      {ER, "LS", "4", true, {Posted(AppMessage(5084), kContext, 4)}},
      {RE, "LS", "", true, {Posted(AppMessage(5084), kContext, 0)}},
      {RE, "LOGPERIOD", "{0.50,0}", true, {Posted(AppMessage(5014), 500, kContext)}},
      {ER, "LOGPERIOD", "{2,0}", true, {Posted(AppMessage(5014), 2000, kContext)}},
      {RE, "LOGPERIOD", "{0.0015,x}", true, {Posted(AppMessage(5014), 1, kContext)}},
      {RE, "LOGPERIOD", "{-1,0}", true, {Posted(AppMessage(5014), 0xFFFFFC18u, kContext)}},
      {RE, "LOGPERIOD", "{,0}", true, {Posted(AppMessage(5014), 0, kContext)}},
      {RE, "LOGPERIOD", "{abc,0}", true, {Posted(AppMessage(5014), 0, kContext)}},
      {RE, "LOGPERIOD", "{1}", false, {}},
      {RE, "LOGPERIOD", "1,{2}", false, {}},
      {RE, "LOGPERIOD", "1,2", false, {}},
      {RE, "LOGPERIOD", "{1e12,0}", true, {}},
      // Tags are compared whole and case-sensitively.
      {RE, "create", "", false, {}},
      {RE, "CREATE2", "", false, {}},
      {RE, "LSX", "1", false, {}},
      {RE, "", "", false, {}},
  };
  testsupport::TraceCapture trace;
  // One listener serves the whole table; take() empties the sink, so a row sees only its own
  // events.
  for (const ReplyRow& row : rows) {
    SCOPED_TRACE(std::string(row.kind == RE ? "RE " : "ER ") + row.tag + " '" + row.body + "'");
    EXPECT_EQ(Take(row.kind, row.tag, row.body), row.handled);
    EXPECT_EQ(sink->take(), row.events);
  }
  EXPECT_TRUE(trace.contains("\"CFSIZE\" value 4294967296 does not fit its event word"));
  EXPECT_TRUE(trace.contains("log period 1e+12 s does not fit its event word"));
}

TEST_F(ReceiverFileListenerTest, OtherMessagesAreNotItsOwn) {
  testsupport::TestMessage binary(message_ids::kDP);
  EXPECT_FALSE(listener->handle(&binary));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_TRUE(sink->take().empty());
}

TEST_F(ReceiverFileListenerTest, AListingIsKeptAsReceivedAndPostsInOrder) {
  EXPECT_TRUE(Take("FILELIST", "{stale,1,1}"));
  // Emptying the list posts nothing, so the four 5081 events below belong to the four FILELIST
  // replies.
  EXPECT_TRUE(Take("RESETLIST", ""));
  EXPECT_TRUE(Take("FILELIST", "{{a.log,100,1009843200},"));
  EXPECT_TRUE(Take("FILELIST", "  {b.log,200,0}}\r\n"));
  EXPECT_TRUE(Take("FILELIST", "   "));  // nothing to keep
  EXPECT_TRUE(Take("LISTUPTODATE", ""));
  EXPECT_EQ(sink->take(),
            (Events{Posted(AppMessage(5081), kContext, 0), Posted(AppMessage(5081), kContext, 0),
                    Posted(AppMessage(5081), kContext, 0), Posted(AppMessage(5081), kContext, 0),
                    Posted(AppMessage(5082), kContext, 0)}));

  // Blanks and line ends around a reply are trimmed, but surplus braces and the trailing comma
  // stay in the entry; SplitFileEntry deals with them.
  const std::vector<std::wstring> expected = {L"{{a.log,100,1009843200},", L"{b.log,200,0}}"};
  EXPECT_EQ(listener->GetFileList(), expected);
  EXPECT_EQ(listener->GetFileCount(), 2);
  EXPECT_EQ(listener->GetFileEntry(0), expected[0]);
  EXPECT_EQ(listener->GetFileEntry(1), expected[1]);
  // An index outside the list, on either side, gives an empty string.
  EXPECT_EQ(listener->GetFileEntry(-1), L"");
  EXPECT_EQ(listener->GetFileEntry(2), L"");

  std::wstring name, second, third;
  ASSERT_TRUE(SplitFileEntry(listener->GetFileEntry(0), name, second, third));
  EXPECT_EQ(name + L"|" + second + L"|" + third, L"a.log|100|1009843200");
  ASSERT_TRUE(SplitFileEntry(listener->GetFileEntry(1), name, second, third));
  EXPECT_EQ(name + L"|" + second + L"|" + third, L"b.log|200|0");

  // The file system's initialisation and the application empty it too.
  EXPECT_TRUE(Take("INITFILEASYSTEM", ""));
  EXPECT_EQ(listener->GetFileCount(), 0);
  EXPECT_TRUE(Take("FILELIST", "{c,1,1}"));
  listener->ClearFileList();
  EXPECT_TRUE(listener->GetFileList().empty());
}

TEST_F(ReceiverFileListenerTest, AListingPastItsCapKeepsTheFirstEntriesAndSaysSoOnce) {
  testsupport::TraceCapture trace;
  // The last two replies are past the cap: both are still handled, neither is kept, and one trace
  // serves for the two.
  for (std::size_t n = 0; n < CReceiverFileListener::kMaxFileEntries + 2; ++n)
    ASSERT_TRUE(Take("FILELIST", ("{f" + std::to_string(n) + ",1,1}").c_str()));
  EXPECT_EQ(static_cast<std::size_t>(listener->GetFileCount()), CReceiverFileListener::kMaxFileEntries);
  EXPECT_EQ(listener->GetFileEntry(0), L"{f0,1,1}");
  EXPECT_EQ(trace.count("file list full at 16384 entries"), 1);
  // A new listing starts again below the cap and is told of it again.
  EXPECT_TRUE(Take("RESETLIST", ""));
  EXPECT_TRUE(Take("FILELIST", "{g,1,1}"));
  EXPECT_EQ(listener->GetFileList(), std::vector<std::wstring>{L"{g,1,1}"});
}

TEST_F(ReceiverFileListenerTest, CurrentLogNameLosesTheLogFolderAndSetsTheFlag) {
  // Only the exact folder "/log/" is taken off, with blanks trimmed before and after it; "/logs/d"
  // stays whole. The flag follows the name, so an empty result or an error reply clears both.
  const struct {
    ReplyKind kind;
    const char* body;
    const wchar_t* name;
    bool set;
  } rows[] = {
      {ReplyKind::RE, "/log/log0412a", L"log0412a", true},
      {ReplyKind::RE, " /log/  b.jps \r\n", L"b.jps", true},
      {ReplyKind::RE, "c.jps", L"c.jps", true},
      {ReplyKind::RE, "/log/", L"", false},
      {ReplyKind::RE, "/logs/d", L"/logs/d", true},
      {ReplyKind::RE, "", L"", false},
      {ReplyKind::ER, "/log/e", L"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    // Each starts from a named log, so that clearing shows.
    Take("CURLOG", "/log/before");
    Take(row.kind, "CURLOG", row.body);
    EXPECT_EQ(listener->GetCurrentLogName(), row.name);
    EXPECT_EQ(listener->IsCurrentLogSet(), row.set);
  }
}

TEST_F(ReceiverFileListenerTest, StorageInformationIsReadOnceItsTextIsComplete) {
  // Pieces are joined until a closing brace, then the first two numbers go out divided by 1024 and
  // cut down: 2047 gives 1 and 1023 gives 0. The first row joins to {10240000,5120000,50,0} and
  // posts 10000 and 5000. What follows the second number is not checked, as the "x" shows.
  const struct {
    const char* name;
    std::vector<const char*> bodies;
    Events events;  // after the last body; none before it
  } rows[] = {
      {"pieces",
       {"{10240000,512", "0000,50,0}"},
       {Posted(AppMessage(5010), 10000, kContext), Posted(AppMessage(5131), 5000, kContext)}},
      // 64 GiB and 5 GiB: 64-bit sizes, KiB in the words.
      {"large",
       {"{68719476736,5368709120,0}"},
       {Posted(AppMessage(5010), 67108864, kContext), Posted(AppMessage(5131), 5242880, kContext)}},
      {"truncated",
       {"{2047,1023,x}"},
       {Posted(AppMessage(5010), 1, kContext), Posted(AppMessage(5131), 0, kContext)}},
      // A text beginning with "{" starts again; the partial one is dropped.
      {"restart",
       {"{1,", "{3072,", "2048,0}"},
       {Posted(AppMessage(5010), 3, kContext), Posted(AppMessage(5131), 2, kContext)}},
      {"empty piece",
       {"{1024,", "", "1024}"},
       {Posted(AppMessage(5010), 1, kContext), Posted(AppMessage(5131), 1, kContext)}},
      {"one number", {"{1024}"}, {}},
      {"no brace", {"1024,1024,0}"}, {}},
      {"not numbers", {"{a,b,c}"}, {}},
      {"past 64 bits", {"{99999999999999999999,1,0}"}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A listener per row, so that an unfinished text cannot run into the next row.
    std::unique_ptr<CReceiverFileListener> fresh(CreateReceiverFileListener(sink, kContext, 1));
    for (std::size_t i = 0; i < row.bodies.size(); ++i) {
      EXPECT_TRUE(fresh->handle(Reply("FILEINFO", row.bodies[i]).get()));
      if (i + 1 < row.bodies.size()) {
        EXPECT_TRUE(sink->take().empty()) << "after piece " << i;
      }
    }
    EXPECT_EQ(sink->take(), row.events);
  }
}

TEST_F(ReceiverFileListenerTest, StorageTextThatNeverEndsIsDroppedAtItsCap) {
  testsupport::TraceCapture trace;
  EXPECT_TRUE(Take("FILEINFO", "{1024,"));
  const std::string piece(200, '7');
  // With the cap at 4096 this sends 41 pieces, 8200 digits. Six characters are already held, so
  // the 21st piece, at 4206, is the one that passes the cap.
  for (std::size_t n = 0; n * piece.size() < 2 * CReceiverFileListener::kMaxStorageText; ++n)
    EXPECT_TRUE(Take("FILEINFO", piece.c_str()));
  EXPECT_TRUE(trace.contains("storage text past 4096 characters without its end; dropped"));
  // What follows the drop cannot complete the old text...
  EXPECT_TRUE(Take("FILEINFO", "1024,0}"));
  EXPECT_TRUE(sink->take().empty());
  // ...and a fresh text reads as ever.
  EXPECT_TRUE(Take("FILEINFO", "{2048,1024,0}"));
  EXPECT_EQ(sink->take(),
            (Events{Posted(AppMessage(5010), 2, kContext), Posted(AppMessage(5131), 1, kContext)}));
}

TEST(ReceiverFileStorageState, EachStateTextHasItsCode) {
  // The text must match whole and with its case; anything else, the empty text included, gives 7.
  const struct {
    const wchar_t* body;
    std::uint32_t code;
  } rows[] = {{L"off", 0},        {L"used", 1},     {L"mounting", 2}, {L"unmounting", 3}, {L"export", 4},
              {L"formatting", 5}, {L"checking", 6}, {L"Used", 7},     {L"", 7},           {L"offline", 7}};
  for (const auto& row : rows)
    EXPECT_EQ(CReceiverFileListener::StorageStateOf(row.body), row.code) << row.body;
}

TEST(ReceiverFileListenerOwnership, ARemovedListenerIsDeletedOnlyWhenTheListOwnsIt) {
  auto sink = std::make_shared<RecordingEventSink>();
  ListenerList list;
  // With 0 as the last argument the listener stays the caller's to delete; with 1 the list deletes
  // it on removal.
  CReceiverFileListener* kept = CreateReceiverFileListener(sink, 0, 0);
  CReceiverFileListener* owned = CreateReceiverFileListener(sink, 0, 1);
  EXPECT_FALSE(kept->isOwnedByList());
  EXPECT_TRUE(owned->isOwnedByList());
  list.Add(kept);
  list.Add(owned);
  EXPECT_TRUE(list.Remove(owned));  // deleted there: the sanitizer sees a leak otherwise
  EXPECT_TRUE(list.Remove(kept));
  // Still usable after the removal, because the list let go of it without deleting it; "owned" is
  // a dangling pointer by now.
  EXPECT_TRUE(kept->handle(Reply("FILELIST", "{a,1,1}").get()));
  EXPECT_EQ(kept->GetFileCount(), 1);
  delete kept;
}

// ---- Entries ------------------------------------------------------------------------

TEST(SplitFileEntry, SplitsAtTheFirstAndLastCommaInsideTheBraces) {
  // The results follow from dropping the last character, stripping braces at both ends and
  // trimming the parts. In the first row the final comma goes, then the braces, leaving
  // a.log,100,1009843200. With a single comma the first and last are the same one, so the second
  // part is empty. An entry without a comma or without a name fails.
  const struct {
    const wchar_t* entry;
    bool ok;
    const wchar_t* parts;  // name|second|third
  } rows[] = {
      {L"{{a.log,100,1009843200},", true, L"a.log|100|1009843200"},
      {L"{b.log,200,0}}", true, L"b.log|200|0"},
      {L"{x.log,5}", true, L"x.log||5"},
      {L"{ a b.log , 1 ,2 }", true, L"a b.log|1|2"},
      {L"{a,b,c,d}", true, L"a|b,c|d"},
      // The last character goes whatever it is.
      {L"a,1,2", true, L"a|1|"},
      {L"{a,1,2}}}}", true, L"a|1|2"},
      {L"", false, L""},
      {L"{,1,2}", false, L""},
      {L"{nocomma}", false, L""},
      {L"{", false, L""},
      {L"}}", false, L""},
      {L",", false, L""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::WideToUtf8(row.entry));
    // Filled beforehand so that a write on the failing path shows.
    std::wstring name = L"n", second = L"s", third = L"t";
    EXPECT_EQ(SplitFileEntry(row.entry, name, second, third), row.ok);
    // Untouched on a false.
    EXPECT_EQ(name + L"|" + second + L"|" + third, row.ok ? row.parts : L"n|s|t");
  }
}

TEST(SplitFileEntry, AnOutputMayBeTheEntryItself) {
  std::wstring entry = L"{{a.log,100,1009843200},";
  std::wstring second, third;
  // The entry is input and first output at once, so the function must be done reading it before it
  // writes the name.
  ASSERT_TRUE(SplitFileEntry(entry, entry, second, third));
  EXPECT_EQ(entry + L"|" + second + L"|" + third, L"a.log|100|1009843200");
}

// One table serves both parse functions, which is why the size stands here as text and as a
// number. The time counts seconds from the start of 1988: 1009843200 is 11688 days of 86400
// seconds, the length of those 32 years, hence 01.01.2020.
struct EntryRow {
  const wchar_t* entry;
  bool ok;
  const wchar_t* name;
  const wchar_t* sizeText;
  std::int32_t size;
  const wchar_t* date;
  // Hours and minutes only, with the seconds cut off: 31622399 is one second before 1989 and reads
  // 23:59.
  const wchar_t* time;
};

// Name, size, date and time as the entry functions give them; on a false,
// what was written before the failing field.
const EntryRow kEntries[] = {
    {L"{a.log,100,1009843200}", true, L"a.log", L"100", 100, L"01.01.2020", L"00:00"},
    // Month first.
    {L"{b.log,200,1016289000}}", true, L"b.log", L"200", 200, L"03.15.2020", L"14:30"},
    {L"{{c,0,0},", true, L"c", L"0", 0, L"01.01.1988", L"00:00"},
    {L"{d,1,31622399}", true, L"d", L"1", 1, L"12.31.1988", L"23:59"},
    {L"{leap,1,1014987599}", true, L"leap", L"1", 1, L"02.29.2020", L"12:59"},
    {L"{y2000,1,383875199}", true, L"y2000", L"1", 1, L"02.29.2000", L"23:59"},
    {L"{y2100,1,3539552399}", true, L"y2100", L"1", 1, L"03.01.2100", L"00:59"},
    // The time is a count of 32 bits without sign.
    {L"{e,1,2147483648}", true, L"e", L"1", 1, L"01.19.2056", L"03:14"},
    {L"{f,1,4294967295}", true, L"f", L"1", 1, L"02.07.2124", L"06:28"},
    {L"{g,2147483647,0}", true, L"g", L"2147483647", 2147483647, L"01.01.1988", L"00:00"},
    {L"{h,12 KiB,0}", true, L"h", L"12 KiB", 12, L"01.01.1988", L"00:00"},
    {L"{i,1,4294967296}", false, L"i", L"1", 1, L"", L""},
    {L"{j,1,-1}", false, L"j", L"1", 1, L"", L""},
    {L"{k,1,}", false, L"k", L"1", 1, L"", L""},
    {L"{l,1,soon}", false, L"l", L"1", 1, L"", L""},
    {L"{m,1,99999999999999999999}", false, L"m", L"1", 1, L"", L""},
};

TEST(ParseFileEntry, GivesTheSizeAndTheMonthFirstDate) {
  for (const EntryRow& row : kEntries) {
    SCOPED_TRACE(platform::WideToUtf8(row.entry));
    std::wstring name, date;
    // No row of the table has this size, so an output left unwritten shows. Rows that fail at the
    // time still give their size, because it is written first. Leading digits are enough for it:
    // "12 KiB" reads as 12.
    std::int32_t size = -7;
    EXPECT_EQ(ParseFileEntry(row.entry, name, size, date), row.ok);
    EXPECT_EQ(name, row.name);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(date, row.date);
  }
}

TEST(ParseFileEntry, ASizeThatDoesNotReadOr32BitsStopsBeforeIt) {
  // 2147483648 is one past the largest signed 32-bit value, and 8589934592 is 2^33, whose low 32
  // bits are 0, so a cut value would pass as size 0. The entry {x} has no comma and fails in the
  // split, before a name is written.
  const struct {
    const wchar_t* entry;
    const wchar_t* name;  // written before the size failed
  } rows[] = {{L"{big,2147483648,0}", L"big"},  {L"{huge,8589934592,0}", L"huge"},
              {L"{low,-2147483649,0}", L"low"}, {L"{word,size,0}", L"word"},
              {L"{none,,0}", L"none"},          {L"{x}", L""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::WideToUtf8(row.entry));
    std::wstring name, date = L"d";
    std::int32_t size = -7;
    EXPECT_FALSE(ParseFileEntry(row.entry, name, size, date));
    EXPECT_EQ(name, row.name);
    EXPECT_EQ(size, -7);
    EXPECT_EQ(date, L"d");
  }
}

// The size is handed on as the split gave it, so "12 KiB" stays whole. When the time fails to
// read, name and size text are already written, while date and time stay empty.
TEST(ParseFileEntryDateTime, GivesTheSizeAsTextTheDateAndTheTime) {
  for (const EntryRow& row : kEntries) {
    SCOPED_TRACE(platform::WideToUtf8(row.entry));
    std::wstring name, sizeText, date, time;
    EXPECT_EQ(ParseFileEntryDateTime(row.entry, name, sizeText, date, time), row.ok);
    EXPECT_EQ(name, row.name);
    EXPECT_EQ(sizeText, row.sizeText);
    EXPECT_EQ(date, row.date);
    EXPECT_EQ(time, row.time);
  }
  // The size is not read here: a size ParseFileEntry refuses is text.
  std::wstring name, sizeText, date, time;
  EXPECT_TRUE(ParseFileEntryDateTime(L"{big,8589934592,1016289000}", name, sizeText, date, time));
  EXPECT_EQ(sizeText, L"8589934592");
  EXPECT_EQ(date + L" " + time, L"03.15.2020 14:30");
  EXPECT_FALSE(ParseFileEntryDateTime(L"", name, sizeText, date, time));
}

}  // namespace
