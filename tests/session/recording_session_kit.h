/*
 * Lets a session test run against two fake receivers that turn commands into text lines, which the
 * test compares instead of device effects. The fixture installs the models before the session
 * exists, then hands out the model, record and sinks of a receiver. Tests fill the journal by
 * driving the session and empty it with take() or TakeOnly.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "device/gnss_settings.h"
#include "platform/text_codec.h"
#include "session/gnss_helper.h"
#include "session/session_test_kit.h"

namespace sessiontest {

// The fake model with a journal line for each command of the logging,
// note and event requests: "169:3", "18:name", "31:1000", "164:2,text",
// "30:sit=P1;" and so on.
class RecordingModel : public FakeSessionModel {
 public:
  bool SetAudioVolume(int volume) override { return note("169:" + std::to_string(volume)); }
  bool CreateLogFile(const CVrnStringA& name) override { return note(std::string("18:") + name.c_str()); }
  bool SetCurrentLogFile(const CVrnStringA& name) override { return note(std::string("20:") + name.c_str()); }
  bool SetStorageAutoExport(int storage, int on) override {
    return note("27:" + std::to_string(storage) + "," + std::to_string(on));
  }
  bool ResetReceiver(int wait) override { return note("52:" + std::to_string(wait)); }
  bool SetElevationMasks(int mask) override { return note("153:" + std::to_string(mask)); }
  bool SetLogElevationMask(int mask) override { return note("168:" + std::to_string(mask)); }
  // Of the settings only a non-zero rotation shows, as in 31:1000,rot; a change in another field
  // cannot be seen in the journal.
  bool StartFileLogging(int periodMs, const FileLoggingSettings& s) override {
    return note("31:" + std::to_string(periodMs) + (s.rotation != 0 ? ",rot" : ""));
  }
  bool StopFileLogging() override { return note("32"); }
  bool StartRawLogging(int periodMs, int bits) override {
    return note("33:" + std::to_string(periodMs) + "," + std::to_string(bits));
  }
  bool StopRawLogging() override { return note("34"); }
  bool QueryNoteStr(int n) override { return note("163:" + std::to_string(n)); }
  bool SetNoteStr(int n, const CVrnStringA& text) override {
    return note("164:" + std::to_string(n) + "," + text.c_str());
  }
  bool QueryLbandSatelliteList() override { return note("212"); }
  // Parts appear in this fixed order and just when present. Site P1 with siteCMark present and
  // true gives 30:sitc=P1; and otherwise 30:sit=P1; while an antenna height of 1.5 prints as
  // 1.500000.
  bool WriteLogEvent(const LogEventRecord& r) override {
    std::string text = "30:";
    auto wide = [](const CVrnStringW& w) { return platform::WideToUtf8(w.c_str()); };
    // A record that sets hasAntenna must carry a non-null antenna, as it is dereferenced here.
    if (r.hasAntenna) text += "ant=" + wide(r.antenna->name) + "@" + std::to_string(r.antennaHeight) + ";";
    if (r.dynamics.present) text += r.dynamics.value ? "static;" : "dynamic;";
    if (r.site.present)
      text += (r.siteCMark.present && r.siteCMark.value ? "sitc=" : "sit=") + wide(r.site.text) + ";";
    if (r.description.present) text += "dsc=" + wide(r.description.text) + ";";
    if (r.save.present) text += "sav=" + wide(r.save.text) + ";";
    if (r.cancel.present) text += "can=" + wide(r.cancel.text) + ";";
    return note(text);
  }
};

class RecordingModels : public vrn::comm::ISessionModels {
 public:
  IReceiverModel* GetCurrentReceiver(std::uint32_t index) override {
    // Any index other than 1 shares model 0, so commands for receiver 5 would land in its journal.
    created[index == 1 ? 1 : 0] = true;
    return &models[index == 1 ? 1 : 0];
  }
  bool IsReceiverCreated(std::uint32_t index) override { return created[index == 1 ? 1 : 0].load(); }

  RecordingModel models[2];
  std::atomic<bool> created[2] = {false, false};
};

// The session over recording models; receiver 0 initialised.
class RecordingSessionTest : public SessionTest {
 protected:
  // Replaces the base SetUp without calling it. The models must be in place before GetInstance
  // creates the session, and the flush lets initialisation finish, so its commands are already in
  // the journal.
  void SetUp() override {
    vrn::comm::session_timers::ResetIntervals();
    vrn::comm::SetSessionModels(&recording_);
    ASSERT_NE(vrn::comm::GnssHelper::GetInstance(), nullptr);
    session_ = vrn::comm::GnssHelper::Current();
    ASSERT_TRUE(session_->Flush());
  }

  RecordingModel& rx(std::uint32_t index = 0) { return recording_.models[index]; }
  vrn::comm::GnssHelper::GnssHelperData& data(std::uint32_t index = 0) { return *session_->GetData(index); }
  vrn::comm::GnssHelperRequestSink& requests(std::uint32_t index = 0) {
    return *session_->GetRequestSink(index);
  }
  vrn::comm::GnssHelperStateSink& state(std::uint32_t index = 0) { return *session_->GetStateSink(index); }
  // Connected and ready, with the logging listeners and timer of a ready
  // device; the journal emptied.
  void Ready(std::uint32_t index = 0) {
    rx(index).status.store(ECS_DEVICE_READY);
    session_->StartLoggingTimer(index);
    // Without the flush, commands from the timer's start could reach the journal after it was
    // emptied.
    ASSERT_TRUE(session_->Flush());
    rx(index).take();
  }

  // What the journal holds of the given commands only (a timer tick also
  // runs the other timers of the session).
  std::vector<std::string> TakeOnly(std::initializer_list<std::string_view> prefixes,
                                    std::uint32_t index = 0) {
    // take() empties the whole journal, so entries that match no prefix are lost to later calls. A
    // prefix ending in a colon matches by its start, as 163: does for 163:2; one without, such as
    // 212, must equal the entry.
    std::vector<std::string> kept;
    for (std::string& entry : rx(index).take())
      for (std::string_view prefix : prefixes)
        if (entry == prefix || (prefix.ends_with(':') && entry.starts_with(prefix))) {
          kept.push_back(std::move(entry));
          // The entry has been moved from, so it must not be compared with a further prefix.
          break;
        }
    return kept;
  }

  RecordingModels recording_;
};

}  // namespace sessiontest
