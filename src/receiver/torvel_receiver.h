#pragma once

#include <cstdint>
#include <vector>

#include "device/command_router.h"
#include "platform/export.h"
#include "receiver/kvl_receiver.h"

class CTorvelReceiver;

// The full receiver table with the file list, the reset and the
// machine-control commands bound again to the machine-control receiver's
// operations. The daisy-chain and transfer tables are the base router's.
class SONDREL_API CTorvelCmdRouter : public CCommCmdRouter {
 public:
  // The receiver is not owned; it owns this router.
  explicit CTorvelCmdRouter(CTorvelReceiver* receiver);
  ~CTorvelCmdRouter() override;

  void InitCommandTable() override;

  CTorvelReceiver& Receiver() const { return *receiver; }

 private:
  CTorvelReceiver* receiver;
};

// The driver of receivers mounted on construction machines (device type
// 11). It speaks as the GNSS receiver driver does, but frames its lines with
// a line feed alone, answers a shorter connection test and keeps data logs
// of its own. Each machine-control operation gives the AND of its sends.
class SONDREL_API CTorvelReceiver : public CKVLReceiver {
 public:
  static constexpr int kConnectionTestTimeoutMs = 300;

  CTorvelReceiver();
  ~CTorvelReceiver() override;

  // ---- Device ----
  // "#OFF#\n%%dm\n", or "%%dm\n" for the short form.
  std::vector<unsigned char> BuildStopOutputText(bool shortForm) override;
  int BuildConnectionTest(char* buffer, int& expectedAnswerLength) override;
  // Logs the answer; 0 when it holds "RE00A%CON_TEST%" anywhere, else 1.
  int CheckConnectionTestReply(const char* answer) override;
  int GetConnectionTestTimeout() override;
  // The text and a line feed; an empty line for a text over 1020 bytes.
  const char* FrameCommandLine(const char* line) override;
  // Tells the session and quietens the receiver; no output is saved.
  void SuspendMessageOutput() override;
  // Tells the session only: nothing is sent.
  void ResumeMessageOutput() override;

  // ---- Machine-control operations ----
  // cmd::kQueryFileList, in place of the receiver's file list.
  bool QueryFileList() override;
  // cmd::kResetReceiver.
  bool RebootReceiver();
  bool EnablePassiveDataLogging(std::int32_t value);
  bool EnableActiveDataLogging(std::int32_t value);
  bool WritePassiveDataLogging(std::int32_t value);
  bool GetPassiveDataLoggingState();
  bool GetActiveDataLoggingState();
  bool GetLastDataLogs();
  // Both erase only after StopDataLogging succeeded.
  bool EraseOldDataLogs(std::int32_t value);
  bool EraseAllDataLogs(std::int32_t value);
  // Every one of the thirteen queries, whatever the one before gave.
  bool QueryVersions();
  // Active logging off, then (only if that went out) passive logging off.
  bool StopDataLogging();

 private:
  // A tag followed by a format with one "%d".
  bool SendValueLine(const char* tag, const char* format, std::int32_t value);
};
