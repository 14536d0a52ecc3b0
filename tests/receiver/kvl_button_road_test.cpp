// The button settings as the application asks for them and sets them: the
// model's commands over a pseudo-terminal to the scripted receiver, whose
// answers come back through the driver to the model's reply list, in the
// order the lines went out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/gnss_settings.h"
#include "receiver/messages.h"
#include "support/receiver_road.h"
#include "support/reply_recorder.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using Lines = std::vector<std::string>;

constexpr unsigned kComNumber = 75;

using testsupport::Replies;
using testsupport::Reply;

class ButtonRoad : public testsupport::ReplyRoad {
 protected:
  ButtonRoad() : ReplyRoad(kComNumber) {}

  // The lines the receiver got from the mark on.
  Lines LinesSince(std::size_t mark) {
    const Lines all = far.lines();
    return Lines(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
  }
  bool WaitForReplies(std::size_t n) {
    return Eventually([&] { return recorder.replies().size() >= n; });
  }
};

TEST_F(ButtonRoad, TheQueryGetsEachSettingBackInOrder) {
  const Replies answers = {
      {"RE", "MINTER1", "1.00"}, {"RE", "MINTER2", "\"job\""}, {"RE", "MINTER3", "\"/log/b.txt\""},
      {"RE", "MINTER4", "dyn"},  {"RE", "MINTER5", "static"},  {"RE", "MINTER6", "on"},
      {"RE", "MINTER7", "10"},   {"RE", "MINTER8", "always"},  {"RE", "MINTERDONE", ""},
  };
  for (const Reply& a : answers) far.answer(a.tag, a.text);
  recorder.clear();
  const std::size_t mark = far.lines().size();
  ASSERT_TRUE(model.QueryButtonSettings());
  ASSERT_TRUE(WaitForReplies(answers.size()));
  EXPECT_EQ(recorder.replies(), answers);
  EXPECT_EQ(
      LinesSince(mark),
      (Lines{"%MINTER1%print,log/sc/period", "%MINTER2%print,cmd/create/prefix", "%MINTER3%print,button/file",
             "%MINTER4%print,button/action", "%MINTER5%print,button/dyn", "%MINTER6%print,button/rot",
             "%MINTER7%print,out/elm/cur/log", "%MINTER8%print,button/auto", "%MINTERDONE%"}));
  EXPECT_EQ(far.badChecksums(), 0);
}

// Answers are not awaited: a refused setting comes back as an ER in its
// place, and the lines after it still go out.
TEST_F(ButtonRoad, TheSetSendsEverySettingAndItsAnswersComeBackInOrder) {
  const char* tags[] = {"SMINTER1",  "SMINTER2",  "SMINTER3",  "SMINTER4",  "SMINTER5", "SMINTER7",
                        "SMINTER7A", "SMINTER7B", "SMINTER7C", "SMINTER7D", "SMINTER8"};
  Replies expected;
  for (const char* tag : tags) {
    const bool refused = std::string(tag) == "SMINTER3";
    if (refused)
      far.refuse(tag, "no such file");
    else
      far.answer(tag, "");
    expected.push_back({refused ? "ER" : "RE", tag, refused ? "no such file" : ""});
  }
  ButtonSettings s;
  s.loggingPeriod = 2.5;
  s.filePrefix = L"job";
  s.buttonFile = L"/log/b.txt";
  s.action = 0;
  s.dynamics = 1;
  s.elevationMask = 15;
  s.automaticMode = 1;
  recorder.clear();
  const std::size_t mark = far.lines().size();
  ASSERT_TRUE(model.SetButtonSettings(s));
  ASSERT_TRUE(WaitForReplies(expected.size()));
  EXPECT_EQ(recorder.replies(), expected);
  EXPECT_EQ(
      LinesSince(mark),
      (Lines{"%SMINTER1%set,log/sc/period,2.500000", "%SMINTER2%set,cmd/create/prefix,\"job\"",
             "%SMINTER3%set,button/file,\"/log/b.txt\"", "%SMINTER4%set,button/action,led",
             "%SMINTER5%set,button/dyn,dynamic", "%SMINTER7%set,out/elm/cur/log,15",
             "%SMINTER7A%set,pos/elm,15", "%SMINTER7B%set,out/elm/cur/term,15", "%SMINTER7C%set,lock/elm,15",
             "%SMINTER7D%set,pos/rtk/elm,15", "%SMINTER8%set,button/auto,on"}));
  EXPECT_EQ(far.badChecksums(), 0);
}

}  // namespace
