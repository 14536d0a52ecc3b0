/*
 * Checks the exceptions for failed system calls, which carry an error code, and for refused
 * commands, which carry a reply text, on their own and through their common base. The description
 * of a code is looked up in steps: the message table, then the error-text file, then a built
 * fallback. Tests of that path therefore point CErrorTextFile at a file of their own or at an
 * absent one and set it back at the end. Others pass copies on through Clone and Raise, also to a
 * second thread, or report where no dialog can appear.
 */
#include "runtime/exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/resources.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "runtime/error_text.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using namespace aux_std;

// SourceText makes a quoted relative path of the folder and file name; the first test spells out
// the result.
const std::wstring kSource = SourceText(L"AuxStd", L"File.cpp");

int g_throwLine = 0;

[[noreturn]] void FailCreateFile(std::uint32_t code) {
  // Names the line of the throw below, so the two statements must stay on adjacent lines.
  g_throwLine = __LINE__ + 1;
  AUX_THROW_WIN(kSource, L"CreateFile", code);
}

// Points the error-text lookup at a file of the test's own.
class ScopedErrorTexts {
 public:
  // The caller gives the lines without the byte order mark, which is put in front here. Each line
  // needs its LF, or the lookup passes it over.
  explicit ScopedErrorTexts(const std::wstring& lines) {
    const auto bytes = platform::WideToUtf16Le(lines);
    testsupport::WriteText(dir_.file("Win32Errors.txt"),
                           "\xFF\xFE" + std::string(bytes.begin(), bytes.end()));
    CErrorTextFile::SetPathForTest(dir_.file("Win32Errors.txt"));
  }
  // Runs before dir_ is destroyed, so the lookup stops pointing at the file before its folder
  // goes.
  ~ScopedErrorTexts() { CErrorTextFile::SetPathForTest(""); }

 private:
  testsupport::TempDir dir_;
};

TEST(Exceptions, WinExceptionNamesLineFileCallAndCode) {
  try {
    FailCreateFile(2);
    FAIL() << "nothing thrown";
  } catch (const CWinException& e) {
    EXPECT_EQ(e.GetLine(), g_throwLine);
    EXPECT_EQ(e.GetFile(), L"\"..\\..\\..\\..\\..\\ext\\AuxStd\\File.cpp\"");
    EXPECT_EQ(e.GetFunction(), L"CreateFile");
    EXPECT_EQ(e.GetError(), 2u);
    EXPECT_EQ(e.GetCodeText(), L"2");
  }
  // Null file and function names are allowed and read back as empty strings.
  const CWinException noTexts(7, nullptr, nullptr, 87);
  EXPECT_EQ(noTexts.GetFile(), L"");
  EXPECT_EQ(noTexts.GetFunction(), L"");
}

TEST(Exceptions, CodeTextIsHexOnlyForCodesNegativeAsSigned) {
  struct Row {
    std::uint32_t code;
    const wchar_t* expected;
  };
  // 0x7FFFFFFF is the largest code that is positive as a signed number and prints as 2147483647.
  // From 0x80000000 up the top bit is set and the text turns to eight hex digits.
  const Row rows[] = {
      {0, L"0"},
      {5, L"5"},
      {12345, L"12345"},
      {0x7FFFFFFF, L"2147483647"},
      {0x80070005, L"0x80070005"},
      {0x80020005, L"0x80020005"},
      {0xFFFFFFFF, L"0xFFFFFFFF"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CWinException(1, L"f", L"__func__", row.code).GetCodeText(), row.expected) << row.code;
  }
}

TEST(Exceptions, DescriptionComesFromTheMessageTableThenTheFileThenTheFallback) {
  // The file also knows 10061, but the message table comes first.
  ScopedErrorTexts file(L"10061, from the file\r\n 0x000004D2 , \"First line\\nSecond\" \r\n");
  struct Row {
    std::uint32_t code;
    bool found;
    std::wstring expected;
  };
  std::wstring tableText;
  // Fetched at run time, so the test does not depend on the wording of the system's table.
  ASSERT_TRUE(platform::SystemMessageText(10061, tableText));
  // The fallback shows the signed value and the hex form: 0x80070005 is 2147942405 unsigned, less
  // 4294967296 gives -2147024891. GetDescription returns false for it yet still fills the text, so
  // a caller can show the text without looking at the result.
  const Row rows[] = {
      {10061, true, tableText},
      {1234, true, L"First line\nSecond"},
      {12345, false, L"Unknown error: 12345 (0x3039)."},
      {0x80070005, false, L"Unknown error: -2147024891 (0x80070005)."},
  };
  for (const Row& row : rows) {
    std::wstring text = L"stale";
    EXPECT_EQ(CWinException(1, L"f", L"ReadFile", row.code).GetDescription(text), row.found) << row.code;
    EXPECT_EQ(text, row.expected) << row.code;
  }
}

TEST(Exceptions, DescriptionFallsBackWhenTheFileIsMissing) {
  testsupport::TempDir dir;
  CErrorTextFile::SetPathForTest(dir.file("absent.txt"));
  std::wstring text;
  EXPECT_FALSE(CWinException(1, L"f", L"ReadFile", 1234).GetDescription(text));
  EXPECT_EQ(text, L"Unknown error: 1234 (0x4D2).");
  // There is no fixture to do this. The checks above are EXPECTs, which go on after a failure, so
  // the path is set back either way.
  CErrorTextFile::SetPathForTest("");
}

TEST(Exceptions, TitleOfASystemErrorIsStringResource101) {
  const CWinException e(1, L"f", L"ReadFile", 5);
  std::wstring title;
  EXPECT_TRUE(e.GetTitle(title));
  EXPECT_EQ(title, L"System error");
  // The replaced resource is shared by the whole program. Here it makes GetTitle return false and
  // clear the caller's text; without the reset below, later tests that expect "System error" would
  // fail.
  platform::SetStringResourceForTest(101, L"");
  title = L"stale";
  EXPECT_FALSE(e.GetTitle(title));
  EXPECT_EQ(title, L"");
  platform::ResetStringResourcesForTest();
}

TEST(Exceptions, CommExceptionDescribesKnownRefusals) {
  struct Row {
    const wchar_t* text;
    const wchar_t* expected;
  };
  // The whole text has to match: a capital A or one trailing space is enough to miss, and then the
  // text comes back unchanged. Both outcomes count as a description, so the result is true in
  // every row.
  const Row rows[] = {
      {L"{2,,access denied}", L"Access denied"},
      {L"{2,,wrong command}", L"Wrong command"},
      {L"{2,,incompatible file version}", L"Incompatible file version"},
      {L"{2,,data transfer delay}", L"Data transfer delay"},
      {L"{22,Unable to retrieve sourcetable}", L"Unable to retrieve sourcetable"},
      {L"{2,,Access denied}", L"{2,,Access denied}"},  // keys are case-sensitive
      {L"{2,,access denied} ", L"{2,,access denied} "},
      {L"anything else", L"anything else"},
      {L"", L""},
  };
  for (const Row& row : rows) {
    const CCommException e(3, L"f", L"__func__", row.text, L"Receiver");
    std::wstring text;
    EXPECT_TRUE(e.GetDescription(text));
    EXPECT_EQ(text, row.expected);
    EXPECT_EQ(e.GetCodeText(), row.text);
    EXPECT_TRUE(e.GetTitle(text));
    EXPECT_EQ(text, L"Receiver");
  }
  const CCommException empty(3, nullptr, nullptr, nullptr, nullptr);
  std::wstring text = L"stale";
  EXPECT_TRUE(empty.GetTitle(text));
  EXPECT_EQ(text, L"");
}

TEST(Exceptions, CatchingTheBaseCatchesBothKinds) {
  const CWinException win(10, L"w", L"WSASend", 10054);
  const CCommException comm(20, L"c", L"__func__", L"{2,,dup loop}", L"Receiver");
  for (const CStdException* thrown :
       {static_cast<const CStdException*>(&win), static_cast<const CStdException*>(&comm)}) {
    try {
      // Raise is called through a base pointer. If it threw a plain copy of the base, the reply
      // text would no longer be turned into "Dup loop" below.
      thrown->Raise();
    } catch (const CStdException& e) {
      EXPECT_EQ(e.GetLine(), thrown->GetLine());
      EXPECT_EQ(e.GetCodeText(), thrown->GetCodeText());
      std::wstring description;
      e.GetDescription(description);
      if (thrown == &comm) {
        EXPECT_EQ(description, L"Dup loop");
      }
    }
  }
}

TEST(Exceptions, ACloneRaisedOnAnotherThreadKeepsItsTypeAndFields) {
  std::shared_ptr<CStdException> stored;
  try {
    FailCreateFile(0x80020005);
  } catch (const CStdException& e) {
    // The caught object ends with this handler, so a copy on the heap is what carries it to the
    // other thread.
    stored = e.Clone();
  }
  ASSERT_NE(stored, nullptr);
  std::uint32_t code = 0;
  std::wstring function;
  // An exception that leaves a thread's function ends the program, hence the catch-all: a wrong
  // type leaves code at 0 and fails the check after the join. The join also orders the writes to
  // code and function before they are read.
  std::thread other([&] {
    try {
      stored->Raise();
    } catch (const CWinException& e) {  // not sliced to the base
      code = e.GetError();
      function = e.GetFunction();
    } catch (...) {
    }
  });
  other.join();
  EXPECT_EQ(code, 0x80020005u);
  EXPECT_EQ(function, L"CreateFile");

  const CCommException comm(4, L"c", L"Login", L"{2,,can't lock}", L"Receiver");
  const auto copy = comm.Clone();
  try {
    copy->Raise();
  } catch (const CCommException& e) {
    EXPECT_EQ(e.GetText(), L"{2,,can't lock}");
    EXPECT_EQ(e.GetSource(), L"Receiver");
    EXPECT_EQ(e.GetFunction(), L"Login");
  }
}

TEST(Exceptions, ReportBuildsTheDialogRecordAndCannotShowADialogHeadless) {
  testsupport::TempDir dir;
  CErrorTextFile::SetPathForTest(dir.file("absent.txt"));
  // 12345 has no entry in the message table, and the text file is absent, so the description is
  // the predictable fallback.
  const CWinException e(42, L"file", L"WaitForSingleObject", 12345);
  const CExceptionInfo info = MakeExceptionInfo(e);
  EXPECT_EQ(info.line, 42);
  EXPECT_EQ(info.file, L"file");
  EXPECT_EQ(info.function, L"WaitForSingleObject");
  EXPECT_EQ(info.codeText, L"12345");
  EXPECT_EQ(info.title, L"System error");
  EXPECT_EQ(info.description, L"Unknown error: 12345 (0x3039).");
  EXPECT_EQ(e.Report(nullptr, 0x30, L"context", 7), -1);
  CErrorTextFile::SetPathForTest("");
}

TEST(Exceptions, ReportWithoutADialogLeavesOneTraceLineWithContextAndMessage) {
  testsupport::TraceCapture trace;
  const CCommException e(4, L"c", L"Login", L"{2,,access denied}", L"Receiver");
  EXPECT_EQ(e.Report(nullptr, 0x30, L"Opening the receiver", 7), -1);
  std::vector<std::string> reported;
  // Counts just the lines with the context, as other code may trace too. The search for "Access
  // denied" minds case, so the raw reply with its small a would not satisfy it.
  for (const std::string& line : trace.lines())
    if (line.find("Opening the receiver") != std::string::npos) reported.push_back(line);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("Access denied"), std::string::npos) << reported[0];
}

}  // namespace
