#include "runtime/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/device_context.h"
#include "platform/dialog_box.h"
#include "platform/dialog_template.h"
#include "platform/resources.h"
#include "platform/screen.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "platform/window_tree.h"
#include "runtime/exceptions.h"
#include "runtime/strings.h"
#include "scripted_display.h"
#include "support/trace_capture.h"

namespace {

using namespace aux_std;
using platform::HWND;
using platform::RECT;

// The message dialog's controls in template order; the buttons change their
// ids when shown, so tests find them by place.
constexpr int kMessageControls[] = {1004, 1005, 1006, 1001, 1002, 1003, 1007, 1008};

HWND TemplateControl(HWND dialog, int templateId) {
  HWND child = platform::GetWindow(dialog, platform::GW_CHILD);
  for (const int id : kMessageControls) {
    if (id == templateId) return child;
    child = platform::GetWindow(child, platform::GW_HWNDNEXT);
  }
  return nullptr;
}

struct ShownButton {
  int templateId;
  std::wstring text;
  int id;
  friend bool operator==(const ShownButton&, const ShownButton&) = default;
};

std::vector<ShownButton> ShownButtons(HWND dialog) {
  std::vector<ShownButton> shown;
  for (const int id : {1001, 1002, 1003, 1007, 1008}) {
    const HWND button = TemplateControl(dialog, id);
    if (platform::IsWindowVisible(button))
      shown.push_back({id, platform::WindowText(button), platform::GetWindowLongW(button, platform::GWL_ID)});
  }
  return shown;
}

RECT RectIn(HWND control, HWND dialog) {
  RECT rect;
  platform::GetWindowRect(control, &rect);
  platform::POINT corner{rect.left, rect.top};
  platform::ScreenToClient(dialog, &corner);
  return {corner.x, corner.y, corner.x + rect.width(), corner.y + rect.height()};
}

void TapInside(HWND dialog, const RECT& local) {
  platform::POINT middle{(local.left + local.right) / 2, (local.top + local.bottom) / 2};
  platform::ClientToScreen(dialog, &middle);
  platform::PostMouseInput(platform::WM_LBUTTONDOWN, middle);
  platform::PostMouseInput(platform::WM_LBUTTONUP, middle);
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetVirtualScreen({480, 640, 192}); }
  void TearDown() override {
    platform::SetVirtualScreen({});
    platform::ResetResourcesForTest();
  }

  std::intptr_t RunMessageDialog(unsigned style) {
    CMessageDialog dialog(nullptr, L"The port is busy.", L"Field", L"System error", L"port.cpp",
                          L"CreateFile", 77, style, L"Opening", 5);
    return dialog.DoModal();
  }

  testsupport::ScopedDisplay display_;
};

TEST_F(DialogTest, EachStyleShowsItsButtonsAndIcon) {
  struct Row {
    const char* name;
    unsigned style;
    std::vector<ShownButton> buttons;
    unsigned icon;
  };
  const Row rows[] = {
      {"OK (0)", 0x00, {{1002, L"OK", 1}}, 107},
      {"OK, Cancel with stop", 0x11, {{1007, L"OK", 1}, {1008, L"Cancel", 2}}, 105},
      {"Abort, Retry, Ignore with question",
       0x22,
       {{1001, L"Abort", 3}, {1002, L"Retry", 4}, {1003, L"Ignore", 5}},
       108},
      {"Yes, No, Cancel with exclamation",
       0x33,
       {{1001, L"Yes", 6}, {1002, L"No", 7}, {1003, L"Cancel", 2}},
       106},
      {"Yes, No with exclamation", 0x34, {{1007, L"Yes", 6}, {1008, L"No", 7}}, 106},
      {"Retry, Cancel with information", 0x45, {{1007, L"Retry", 4}, {1008, L"Cancel", 2}}, 107},
      {"an unknown button set is OK", 0x0A, {{1002, L"OK", 1}}, 107},
  };
  for (const Row& row : rows) {
    display_->Then([&](HWND dialog) {
      EXPECT_EQ(ShownButtons(dialog), row.buttons) << row.name;
      const auto icon = reinterpret_cast<platform::HICON>(platform::SendMessageW(
          TemplateControl(dialog, 1004), platform::STM_GETIMAGE, platform::IMAGE_ICON, 0));
      unsigned id = 0;
      platform::SIZE size;
      ASSERT_TRUE(platform::GetIconInfo(icon, &id, &size)) << row.name;
      EXPECT_EQ(id, row.icon) << row.name;
      EXPECT_EQ(size.cx, 64) << row.name;  // 32 at 96 dpi, scale 1
      EXPECT_EQ(RectIn(TemplateControl(dialog, 1004), dialog).width(), 64) << row.name;
      EXPECT_FALSE(platform::IsWindowVisible(TemplateControl(dialog, 1006))) << row.name;
      platform::PostMessageW(dialog, platform::WM_CLOSE, 0, 0);
    });
    // WM_CLOSE ends every style with Cancel.
    EXPECT_EQ(RunMessageDialog(row.style), 2) << row.name;
  }
}

TEST_F(DialogTest, TakesTheFullScreenUnderItsOwnCaption) {
  display_->Then([](HWND dialog) {
    using namespace platform;
    EXPECT_EQ(WindowText(dialog), L"Field");
    EXPECT_EQ(WindowText(TemplateControl(dialog, 1005)), L"The port is busy.");
    RECT rect;
    GetWindowRect(dialog, &rect);
    EXPECT_EQ(rect, (RECT{0, 0, 480, 640}));
    EXPECT_EQ(LastShowCommand(dialog), 12);
    EXPECT_NE(static_cast<std::uint32_t>(GetWindowLongW(dialog, GWL_EXSTYLE)) & WS_EX_TOPMOST, 0u);
    const std::vector<ShellCall> shell = ShellCallsOf(dialog);
    ASSERT_EQ(shell.size(), 3u);
    EXPECT_EQ(shell[0].name, L"SHInitDialog");
    EXPECT_EQ(shell[0].value, 16u);
    EXPECT_EQ(shell[1].name, L"SHDoneButton");
    EXPECT_EQ(shell[1].value, 2u);
    EXPECT_EQ(shell[2].name, L"SHFullScreen");
    EXPECT_EQ(shell[2].value, 42u);

    const HWND caption = GetDlgItem(dialog, 0xFFFE);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(RectIn(caption, dialog), (RECT{0, 0, 480, 40}));
    // Every control lies below the caption: the text starts 40 lower than in the template.
    EXPECT_EQ(RectIn(TemplateControl(dialog, 1005), dialog).top, 16 + 40);
    // The caption painted the dialog's title with only a Close button.
    int texts = 0, frames = 0;
    for (const DrawOp& op : LastPainting(caption)) {
      if (op.kind == DrawKind::Text) {
        ++texts;
        EXPECT_EQ(op.text, L"Field");
      }
      if (op.kind == DrawKind::FrameControl) {
        ++frames;
        EXPECT_EQ(op.state, DFCS_CAPTIONCLOSE);
      }
    }
    EXPECT_EQ(texts, 1);
    EXPECT_EQ(frames, 1);
    // The background was filled with the menu colour.
    const std::vector<DrawOp> background = LastPainting(dialog);
    ASSERT_FALSE(background.empty());
    EXPECT_EQ(background[0].kind, DrawKind::Fill);
    EXPECT_EQ(background[0].colour, GetSysColor(COLOR_MENU));
    PostClickOn(TemplateControl(dialog, 1002));
  });
  EXPECT_EQ(RunMessageDialog(0), 1);
}

TEST_F(DialogTest, CancelEndsOnlyStylesThatOfferIt) {
  struct Row {
    const char* name;
    unsigned style;
    bool cancels;
    int button;  // clicked when the Cancel is ignored
    int clicked;
  };
  const Row rows[] = {
      {"OK", 0x00, true, 0, 0},
      {"OK, Cancel", 0x01, true, 0, 0},
      {"Abort, Retry, Ignore", 0x02, false, 1003, 5},
      {"Yes, No, Cancel", 0x03, true, 0, 0},
      {"Yes, No", 0x34, false, 1008, 7},
      {"Retry, Cancel", 0x05, true, 0, 0},
      {"OK of another style", 0x0A, false, 1002, 1},
  };
  for (const Row& row : rows) {
    for (const char* how : {"escape", "command", "caption close"}) {
      const std::string name = std::string(row.name) + " by " + how;
      display_->Then([how](HWND dialog) {
        const std::string way = how;
        if (way == "escape") {
          platform::PostKeyInput(dialog, platform::VK_ESCAPE);
        } else if (way == "command") {
          platform::PostMessageW(dialog, platform::WM_COMMAND, platform::IDCANCEL, 0);
        } else {
          TapInside(dialog, {440, 0, 480, 40});
        }
      });
      if (!row.cancels) {
        display_->Then([&](HWND dialog) {
          EXPECT_TRUE(platform::IsWindowVisible(dialog)) << name;
          platform::PostClickOn(TemplateControl(dialog, row.button));
        });
      }
      EXPECT_EQ(RunMessageDialog(row.style), row.cancels ? 2 : row.clicked) << name;
    }
  }
}

TEST_F(DialogTest, SecondTapOnTheHiddenDetailsButtonShowsItAndItOpensTheDetails) {
  CNumberFormat grouped;
  grouped.thousandSeparator = L",";
  grouped.grouping = 3;
  ScopedNumberFormat format(grouped);
  RECT detailsButton;
  display_->Then([&](HWND dialog) {
    detailsButton = RectIn(TemplateControl(dialog, 1006), dialog);
    TapInside(dialog, detailsButton);
  });
  display_->Then([&](HWND dialog) {
    EXPECT_FALSE(platform::IsWindowVisible(TemplateControl(dialog, 1006)));
    TapInside(dialog, {0, 0, 20, 20});  // elsewhere: does not count
  });
  display_->Then([&](HWND dialog) {
    EXPECT_FALSE(platform::IsWindowVisible(TemplateControl(dialog, 1006)));
    TapInside(dialog, detailsButton);
  });
  HWND message = nullptr;
  display_->Then([&](HWND dialog) {
    message = dialog;
    ASSERT_TRUE(platform::IsWindowVisible(TemplateControl(dialog, 1006)));
    EXPECT_EQ(RectIn(TemplateControl(dialog, 1006), dialog), detailsButton);
    platform::PostClickOn(TemplateControl(dialog, 1006));
  });
  HWND details = nullptr;
  display_->Then([&](HWND dialog) {
    details = dialog;
    ASSERT_NE(dialog, message);
    const std::pair<int, std::wstring> fields[] = {
        {1007, L"System error"}, {1008, L"CreateFile"}, {1009, L"port.cpp"},          {1010, L"1,234"},
        {1011, L"Opening"},      {1012, L"-1,234,567"}, {1005, L"The port is busy."},
    };
    for (const auto& [id, text] : fields)
      EXPECT_EQ(platform::WindowText(platform::GetDlgItem(dialog, id)), text) << id;
    EXPECT_EQ(platform::WindowText(dialog), L"Details");  // its template's title
    EXPECT_NE(platform::GetDlgItem(dialog, 0xFFFE), nullptr);
    platform::PostClickOn(platform::GetDlgItem(dialog, 2));
  });
  display_->Then([&](HWND dialog) {
    EXPECT_EQ(dialog, message);  // the message dialog stays
    EXPECT_FALSE(platform::IsWindow(details));
    platform::PostClickOn(TemplateControl(dialog, 1002));
  });
  CMessageDialog dialog(nullptr, L"The port is busy.", L"Field", L"System error", L"port.cpp", L"CreateFile",
                        1234, 0, L"Opening", -1234567);
  EXPECT_EQ(dialog.DoModal(), 1);
  EXPECT_EQ(display_->waits(), 6);
}

TEST_F(DialogTest, ARotationMovesTheButtonsToTheNewBottomCentredByHalfTheChange) {
  display_->Then([](HWND dialog) {
    using namespace platform;
    const HWND text = TemplateControl(dialog, 1005);
    const HWND yes = TemplateControl(dialog, 1007);
    const HWND no = TemplateControl(dialog, 1008);
    const HWND details = TemplateControl(dialog, 1006);
    const RECT textBefore = RectIn(text, dialog), yesBefore = RectIn(yes, dialog),
               noBefore = RectIn(no, dialog), detailsBefore = RectIn(details, dialog);
    MoveWindow(dialog, 0, 0, 640, 480, true);
    const RECT textAfter = RectIn(text, dialog);
    EXPECT_EQ(textAfter.left, textBefore.left);
    EXPECT_EQ(textAfter.top, textBefore.top);
    EXPECT_EQ(textAfter.width(), textBefore.width() + 160);
    EXPECT_EQ(textAfter.height(), textBefore.height() - 160);
    for (const auto& [button, before] : {std::pair{yes, yesBefore}, std::pair{no, noBefore}}) {
      const RECT after = RectIn(button, dialog);
      EXPECT_EQ(after, (RECT{before.left + 80, before.top - 160, before.right + 80, before.bottom - 160}));
    }
    EXPECT_EQ(RectIn(details, dialog), detailsBefore);
    EXPECT_EQ(RectIn(GetDlgItem(dialog, 0xFFFE), dialog).width(), 640);
    // Back again: the layout is measured from the set-up, not from the last size.
    MoveWindow(dialog, 0, 0, 480, 640, true);
    EXPECT_EQ(RectIn(yes, dialog), yesBefore);
    PostClickOn(no);
  });
  EXPECT_EQ(RunMessageDialog(0x24), 7);
}

TEST_F(DialogTest, DetailsFieldsGrowWithTheWidthAndItsButtonMovesWithTheBottom) {
  display_->Then([](HWND dialog) {
    using namespace platform;
    std::vector<std::pair<int, RECT>> before;
    for (const int id : {1007, 1010, 1012, 1005, 2, 1020})
      before.emplace_back(id, RectIn(GetDlgItem(dialog, id), dialog));
    MoveWindow(dialog, 0, 0, 640, 480, true);
    for (const auto& [id, was] : before) {
      const RECT now = RectIn(GetDlgItem(dialog, id), dialog);
      RECT expected = was;
      if (id >= 1007 && id <= 1012) expected.right += 160;
      if (id == 1005) expected = {was.left, was.top, was.right + 160, was.bottom - 160};
      if (id == 2) expected = {was.left + 80, was.top - 160, was.right + 80, was.bottom - 160};
      EXPECT_EQ(now, expected) << id;
    }
    PostClickOn(GetDlgItem(dialog, 2));
  });
  CDetailsDialog details(nullptr, L"d", L"c", L"t", L"f", L"fn", 1, 0, L"", 0);
  EXPECT_EQ(details.DoModal(), 2);
}

TEST_F(DialogTest, ActivationAndANewTitleRedrawTheCaption) {
  display_->Then([](HWND dialog) {
    using namespace platform;
    SendMessageW(dialog, WM_ACTIVATE, 0, 0);
    SetWindowTextW(dialog, L"Renamed");
    PaintMarkedWindows();
    const HWND caption = GetDlgItem(dialog, 0xFFFE);
    bool inactive = false, renamed = false;
    for (const DrawOp& op : LastPainting(caption)) {
      inactive =
          inactive || (op.kind == DrawKind::Gradient && op.colour == GetSysColor(COLOR_INACTIVECAPTION));
      renamed = renamed || (op.kind == DrawKind::Text && op.text == L"Renamed");
    }
    EXPECT_TRUE(inactive);
    EXPECT_TRUE(renamed);
    EXPECT_EQ(WindowText(dialog), L"Renamed");
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(RunMessageDialog(0x04), 2);
}

TEST_F(DialogTest, ScriptedExceptionDialogEndsWithTheButtonClicked) {
  CExceptionInfo info;
  info.line = 42;
  info.file = L"\"..\\..\\..\\..\\..\\ext\\AuxStd\\File.cpp\"";
  info.function = L"CreateFile";
  info.title = L"System error";
  info.description = L"Access is denied.";
  display_->Then([](HWND dialog) {
    EXPECT_EQ(platform::WindowText(dialog), GetAppName());
    const std::vector<ShownButton> expected = {{1007, L"Yes", 6}, {1008, L"No", 7}};
    EXPECT_EQ(ShownButtons(dialog), expected);
    unsigned icon = 0;
    platform::GetIconInfo(
        reinterpret_cast<platform::HICON>(platform::SendMessageW(
            TemplateControl(dialog, 1004), platform::STM_GETIMAGE, platform::IMAGE_ICON, 0)),
        &icon, nullptr);
    EXPECT_EQ(icon, 106u);
    platform::PostMessageW(dialog, platform::WM_COMMAND, platform::IDCANCEL, 0);
  });
  display_->Then([](HWND dialog) {
    EXPECT_TRUE(platform::IsWindowVisible(dialog));  // the Cancel was ignored
    platform::PostClickOn(TemplateControl(dialog, 1008));
  });
  EXPECT_EQ(ShowExceptionDialog(info, nullptr, 0x34, L"Opening the receiver", 3), 7);
  EXPECT_EQ(display_->created().size(), 1u);
  EXPECT_FALSE(platform::IsWindow(display_->created()[0]));
  EXPECT_EQ(CWindow::FromHandle(display_->created()[0]), nullptr);
}

TEST_F(DialogTest, DisabledCaptionButtonSwallowsItsCommand) {
  display_->Then([](HWND dialog) {
    auto* shown = dynamic_cast<CMessageDialog*>(CWindow::FromHandle(dialog));
    ASSERT_NE(shown, nullptr);
    shown->caption().EnableButton(CCaptionCtrl::kClose, false);
    platform::PostMessageW(dialog, platform::WM_COMMAND, platform::IDCANCEL, 0);
  });
  display_->Then([](HWND dialog) {
    EXPECT_TRUE(platform::IsWindowVisible(dialog));
    platform::PostMessageW(dialog, platform::WM_COMMAND, platform::IDOK, 0);
  });
  EXPECT_EQ(RunMessageDialog(0x01), 1);
}

TEST_F(DialogTest, InputThatEndsLeavesTheDialogWithMinusOne) {
  EXPECT_EQ(RunMessageDialog(0), -1);
  EXPECT_EQ(display_->created().size(), 1u);
  EXPECT_FALSE(platform::IsWindow(display_->created()[0]));
}

TEST_F(DialogTest, MissingTemplateShowsNothing) {
  platform::SetResourceForTest(platform::kResourceDialog, 107, {});
  CMessageDialog dialog(nullptr, L"d", L"c", L"t", L"f", L"fn", 1, 0, L"", 0);
  EXPECT_TRUE(dialog.TemplateBytes().empty());
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_FALSE(dialog.Create());
  EXPECT_TRUE(display_->created().empty());
}

TEST_F(DialogTest, MissingButtonStringsKeepTheTemplateTexts) {
  platform::SetStringResourceForTest(111, L"");
  display_->Then([](HWND dialog) {
    EXPECT_EQ(platform::WindowText(TemplateControl(dialog, 1007)), L"Yes");  // the template's own
    EXPECT_EQ(platform::GetWindowLongW(TemplateControl(dialog, 1007), platform::GWL_ID), 6);
    platform::PostClickOn(TemplateControl(dialog, 1007));
  });
  EXPECT_EQ(RunMessageDialog(0x04), 6);
  platform::ResetStringResourcesForTest();
}

TEST(DialogTemplateFont, PointSizeGrowsWithTheScreenScale) {
  struct Row {
    int dpi;
    std::uint16_t points;
  };
  for (const Row& row : {Row{192, 8}, Row{96, 14}}) {  // 8 x 1.647 = 13.2
    platform::SetVirtualScreen({480, 640, row.dpi});
    for (const unsigned id : {107u, 108u}) {
      const CMessageDialog message(nullptr, L"", L"", L"", L"", L"", 0, 0, L"", 0);
      const CDetailsDialog details(nullptr, L"", L"", L"", L"", L"", 0, 0, L"", 0);
      platform::DialogTemplate parsed;
      ASSERT_TRUE(platform::ParseDialogTemplate(id == 107 ? message.TemplateBytes() : details.TemplateBytes(),
                                                parsed));
      EXPECT_EQ(parsed.pointSize, row.points) << row.dpi << " dpi, template " << id;
      EXPECT_EQ(parsed.face, L"Tahoma");
    }
  }
  platform::SetVirtualScreen({});
}

TEST(DialogTemplateFont, ATemplateCutInsideItsNamesIsLeftAlone) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(platform::LoadResourceBytes(nullptr, platform::kResourceDialog, 107, bytes));
  platform::SetVirtualScreen({480, 640, 96});
  for (const std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{18}, std::size_t{25}}) {
    platform::SetResourceForTest(
        platform::kResourceDialog, 107,
        std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
    const CMessageDialog dialog(nullptr, L"", L"", L"", L"", L"", 0, 0, L"", 0);
    EXPECT_EQ(dialog.TemplateBytes().size(), size);
    if (size > 0) {
      EXPECT_TRUE(std::equal(dialog.TemplateBytes().begin(), dialog.TemplateBytes().end(), bytes.begin()));
    }
  }
  platform::ResetResourcesForTest();
  platform::SetVirtualScreen({});
}

// A display that taps the one OK button of whatever dialog runs out of input.
class TappingDisplay : public platform::DisplayBackend {
 public:
  bool WaitForInput(HWND dialog) override {
    ++taps;
    return platform::PostClickOn(TemplateControl(dialog, 1002));
  }
  std::atomic<int> taps{0};
};

TEST(DialogThreads, DialogsOnSeveralThreadsShareTheWindowMap) {
  platform::SetVirtualScreen({480, 640, 192});
  auto display = std::make_shared<TappingDisplay>();
  platform::InstallDisplayBackend(display);
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CMessageDialog dialog(nullptr, L"busy", L"c", L"t", L"f", L"fn", i, 0, L"", 0);
        if (dialog.DoModal() == 1) ++ok;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  platform::InstallDisplayBackend(nullptr);
  EXPECT_EQ(ok.load(), kThreads * kRounds);
  EXPECT_EQ(display->taps.load(), kThreads * kRounds);
  platform::SetVirtualScreen({});
}

TEST(Report, WithoutADisplayReturnsMinusOneAndTracesWhatTheDialogWouldShow) {
  platform::InstallDisplayBackend(nullptr);
  testsupport::TraceCapture trace;
  const CCommException e(4, L"\"..\\..\\..\\..\\..\\ext\\UniPort\\Login.cpp\"", L"Login",
                         L"{2,,access denied}", L"Receiver");
  EXPECT_EQ(e.Report(nullptr, 0x30, L"Opening the receiver", 7), -1);
  std::vector<std::string> reported;
  for (const std::string& line : trace.lines())
    if (line.find("Opening the receiver") != std::string::npos) reported.push_back(line);
  ASSERT_EQ(reported.size(), 1u);
  for (const char* part :
       {"cannot be created", "Receiver", "Access denied", "Login", "Login.cpp", "@ 4", "; 7)"})
    EXPECT_NE(reported[0].find(part), std::string::npos) << part << " in " << reported[0];
}

TEST(Report, WithADisplayShowsTheDialogAndAnswersItsButton) {
  platform::SetVirtualScreen({480, 640, 192});
  testsupport::ScopedDisplay display;
  display->Then([](HWND dialog) {
    EXPECT_EQ(platform::WindowText(TemplateControl(dialog, 1005)), L"Access denied");
    platform::PostClickOn(TemplateControl(dialog, 1008));
  });
  testsupport::TraceCapture trace;
  const CCommException e(4, L"c", L"Login", L"{2,,access denied}", L"Receiver");
  EXPECT_EQ(e.Report(nullptr, 0x01, L"Opening the receiver", 7), 2);
  EXPECT_EQ(trace.count("Opening the receiver"), 0);
  platform::SetVirtualScreen({});
}

TEST(Report, AMissingTemplateIsTracedLikeAMissingDisplay) {
  testsupport::ScopedDisplay display;
  platform::SetResourceForTest(platform::kResourceDialog, 107, {});
  testsupport::TraceCapture trace;
  const CWinException e(9, L"f", L"ReadFile", 12345);
  EXPECT_EQ(e.Report(nullptr, 0, L"Reading", 0), -1);
  EXPECT_EQ(trace.count("Unknown error: 12345 (0x3039)."), 1);
  EXPECT_EQ(display->waits(), 0);
  platform::ResetResourcesForTest();
}

}  // namespace
