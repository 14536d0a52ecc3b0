#include "listeners/single_reply_listeners.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "receiver/satellite_messages.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;

// ---- Firmware ----------------------------------------------------------------------

struct FirmwareStep {
  bool text;
  const char* tag;
};

class FirmwareLoadListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { CFirmwareLoadListener::ResetUpdateConfirmed(); }
  void TearDown() override { CFirmwareLoadListener::ResetUpdateConfirmed(); }

  Events Run(std::initializer_list<FirmwareStep> steps) {
    for (const FirmwareStep& step : steps) {
      auto reply = step.text ? Reply(step.tag, "%x%") : Error(step.tag, "%x%");
      EXPECT_TRUE(listener->handle(reply.get())) << step.tag;
    }
    return sink->take();
  }
  static RecordingEventSink::Event Stage(std::uint32_t stage, std::uint32_t percent = 0) {
    return Posted(AppMessage(5112), stage, percent);
  }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CFirmwareLoadListener> listener{CreateFirmwareLoadListener(sink)};
};

TEST_F(FirmwareLoadListenerTest, AConfirmedUpdateIsNotReportedUnconfirmedAtItsEnd) {
  EXPECT_EQ(Run({{true, "FirmWareLoading"},
                 {false, "FirmWareLoadingProgress 40"},
                 {true, "FirmWareLoadingProgress 100"},
                 {true, "FirmWareUpdating"},
                 {true, "FirmWareUpdatingEnd"}}),
            (Events{Stage(1), Stage(7, 40), Stage(7, 100), Stage(5)}));
  EXPECT_TRUE(CFirmwareLoadListener::IsUpdateConfirmed());
}

TEST_F(FirmwareLoadListenerTest, AnUpdateNotConfirmedAfterProgressIsReported) {
  EXPECT_EQ(Run({{true, "FirmWareLoadingProgress 50"}, {false, "FirmWareUpdating"}}),
            (Events{Stage(7, 50), Stage(6)}));
  EXPECT_EQ(Run({{true, "FirmWareUpdatingEnd"}}), (Events{Stage(6)}));
}

TEST_F(FirmwareLoadListenerTest, TheFlagIsSharedByEveryFirmwareListener) {
  auto otherSink = std::make_shared<RecordingEventSink>();
  CFirmwareLoadListener other(otherSink);
  EXPECT_EQ(Run({{true, "FirmWareUpdating"}}), (Events{Stage(5)}));
  EXPECT_TRUE(other.handle(Reply("FirmWareUpdatingEnd", "").get()));
  EXPECT_EQ(otherSink->count(), 0u);
  EXPECT_TRUE(other.handle(Reply("FirmWareLoadingProgress 3", "").get()));
  EXPECT_EQ(Run({{true, "FirmWareUpdatingEnd"}}), (Events{Stage(6)}));
}

TEST_F(FirmwareLoadListenerTest, FailuresProgressWithoutANumberAndTheCleanStep) {
  EXPECT_EQ(Run({{false, "FirmWareLoadingError. Cannot store firmware"},
                 {true, "FirmWareLoadingError"},
                 {true, "FirmWareLoadingProgress"},
                 {true, "FirmWareLoadingProgress x"},
                 {true, "FirmWareLoadingProgress -5"},
                 {true, "FirmWareClean"},
                 {false, "FirmWareLoading"}}),
            (Events{Stage(2), Stage(2), Stage(7), Stage(7), Stage(7), Stage(1)}));
  EXPECT_FALSE(listener->handle(Reply("Firmware", "").get()));
  EXPECT_FALSE(listener->handle(Reply("FIRMWARELOADING", "").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->count(), 0u);
}

// ---- Notes -----------------------------------------------------------------------------

TEST(NoteListener, NotesAreStoredWithoutTheirQuotes) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CNoteListener> notes(CreateNoteListener(sink));
  EXPECT_TRUE(notes->handle(Reply("GET_NOTE3", " \"Bridge pier 4\" \r\n").get()));
  std::wstring text = L"untouched";
  EXPECT_FALSE(notes->getNote(2, text));
  EXPECT_EQ(text, L"untouched");
  ASSERT_TRUE(notes->getNote(3, text));
  EXPECT_EQ(text, L"Bridge pier 4");
  EXPECT_FALSE(notes->getNote(8, text));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5097), 0, 0)}));

  const struct {
    const char* tag;
    const char* body;
    bool stored;
  } rows[] = {
      {"GET_NOTE9", "x", false}, {"GET_NOTE-1", "x", false},   {"GET_NOTE", "x", false},
      {"GET_NOTEx", "x", false}, {"GET_NOTE 7", "\"\"", true}, {"GET_NOTE0", "\"\"\"", true},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(notes->handle(Reply(row.tag, row.body).get())) << row.tag;
    EXPECT_EQ(sink->take().size(), row.stored ? 1u : 0u) << row.tag;
  }
  ASSERT_TRUE(notes->getNote(7, text));
  EXPECT_EQ(text, L"");
  EXPECT_FALSE(notes->handle(Error("GET_NOTE1", "x").get()));
  EXPECT_FALSE(notes->handle(Reply("NOTE1", "x").get()));
  EXPECT_FALSE(notes->handle(nullptr));
}

TEST(NoteListener, AllNotesAreReadOnlyWhenEachOfTheEightCame) {
  auto sink = std::make_shared<RecordingEventSink>();
  CNoteListener notes(sink);
  for (int n = 0; n < 7; ++n) notes.handle(Reply("GET_NOTE" + std::to_string(n), "note").get());
  notes.handle(Reply("GET_NOTE6", "again").get());  // eight replies, note 7 missing
  EXPECT_FALSE(notes.allNotesRead());
  notes.handle(Reply("GET_NOTE7", "last").get());
  EXPECT_TRUE(notes.allNotesRead());

  notes.clear();
  EXPECT_FALSE(notes.allNotesRead());
  std::wstring text;
  EXPECT_FALSE(notes.getNote(7, text));
}

// ---- NMEA output, manual command, photo name, PS ----------------------------------------

TEST(OutputNmeaListener, APortsListIsStartedFilledAndSetWhateverTheCase) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<COutputNmeaListener> nmea(CreateOutputNmeaListener(sink));
  EXPECT_TRUE(nmea->handle(Reply("GET_OUTPUT_NMEA", "old").get()));
  EXPECT_TRUE(nmea->handle(Reply("start_output_nmea", "").get()));
  EXPECT_TRUE(nmea->handle(Reply("get_output_nmea", " {GGA,RMC}\r\n").get()));
  EXPECT_TRUE(nmea->handle(Reply("Get_Output_Nmea", "{GSV}").get()));
  EXPECT_TRUE(nmea->handle(Reply("SET_OUTPUT_NMEA", "").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5120), 0, 0), Posted(AppMessage(5120), 0, 0),
                                  Posted(AppMessage(5120), 1, 0), Posted(AppMessage(5121), 0, 0)}));
  EXPECT_EQ(nmea->getEntry(0), L"{GGA,RMC}");
  EXPECT_EQ(nmea->getEntry(1), L"{GSV}");
  EXPECT_EQ(nmea->getEntry(2), L"");
  EXPECT_EQ(nmea->getEntry(-1), L"");
  EXPECT_FALSE(nmea->handle(Error("GET_OUTPUT_NMEA", "x").get()));
  EXPECT_FALSE(nmea->handle(Reply("GET_OUTPUT_NMEA_A", "x").get()));
  EXPECT_FALSE(nmea->handle(nullptr));
  EXPECT_EQ(sink->count(), 0u);
}

TEST(ManualListener, TheTypedCommandsReplyIsKeptTextOrError) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CManualListener> manual(CreateManualListener(sink));
  std::wstring text;
  EXPECT_TRUE(manual->handle(Reply("MANUAL", " {on,off}\r\n").get()));
  manual->getReply(text);
  EXPECT_EQ(text, L"{on,off}");
  EXPECT_TRUE(manual->handle(Error("MANUAL", "syntax").get()));
  manual->getReply(text);
  EXPECT_EQ(text, L"syntax");
  EXPECT_FALSE(manual->handle(Reply("MANUAL1", "x").get()));
  EXPECT_FALSE(manual->handle(Reply("manual", "x").get()));
  EXPECT_EQ(sink->take(), (Events(2, Posted(AppMessage(5103), 0, 0))));
}

TEST(PhotoNameListener, ANameComesFromTheReplyOrAnEvent) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CPhotoNameListener> photo(CreatePhotoNameListener(sink));
  CPhotoNameEvent event;
  event.photo = PhotoName{L"IMG_0042.jpg", 5, {1, 2, 3, 4, -5}};
  EXPECT_TRUE(photo->handle(&event));
  PhotoName got = photo->getPhotoName();
  EXPECT_EQ(got.name, L"IMG_0042.jpg");
  EXPECT_EQ(got.source, 5);
  EXPECT_EQ(got.values, (std::array<std::int32_t, 5>{1, 2, 3, 4, -5}));

  EXPECT_TRUE(photo->handle(Reply("PHOTO.NAME", " pier4.jpg\r\n").get()));
  got = photo->getPhotoName();
  EXPECT_EQ(got.name, L"pier4.jpg");
  EXPECT_EQ(got.source, 2);
  EXPECT_EQ(got.values, (std::array<std::int32_t, 5>{}));
  photo->clearName();
  EXPECT_EQ(photo->getPhotoName().name, L"");

  EXPECT_FALSE(photo->handle(Error("PHOTO.NAME", "x").get()));
  EXPECT_FALSE(photo->handle(Reply("PHOTO.NAMES", "x").get()));
  EXPECT_FALSE(photo->handle(nullptr));
  EXPECT_EQ(sink->take(), (Events(2, Posted(AppMessage(5224), 0, 0))));
}

TEST(MessagePSListener, EachPsMessagePosts) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CMessagePSListener> ps(CreateMessagePSListener(sink));
  CKVLMessage_PS message;
  EXPECT_TRUE(ps->handle(&message));
  EXPECT_TRUE(ps->handle(&message));
  EXPECT_FALSE(ps->handle(Reply("PS", "").get()));
  EXPECT_FALSE(ps->handle(nullptr));
  EXPECT_EQ(sink->take(), (Events(2, Posted(AppMessage(5055), 0, 0))));
}

}  // namespace
