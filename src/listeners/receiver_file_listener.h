#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// Follows the receiver's storage and its log files: the replies of the file
// and storage queries become one event each (lParam or wParam the context,
// as below), the list of log files and the current log's name are kept for
// the application.
//   "CREATE"                   WM_APP+5012  (1 done / 0 refused, context)
//   "REMOVE"                   WM_APP+5013  (context, 1 / 0)
//   "CURLOG"                   WM_APP+5011  (context, 0)
//   "FILELIST"                 WM_APP+5081  (context, 0)
//   "LISTUPTODATE"             WM_APP+5082  (context, 0)
//   "INITFILEASYSTEM"          WM_APP+5082  (context, 0)
//   "FILEINFO"                 WM_APP+5010  (size KiB, context),
//                              WM_APP+5131  (free KiB, context)
//   "CFSIZE"                   WM_APP+5083  (context, current log size)
//   "LS"                       WM_APP+5084  (context, value)
//   "GET_STORAGE_AUTO_EXPORT"  WM_APP+5086  (context, 1 "on" / 0)
//   "SET_STORAGE_AUTO_EXPORT"  WM_APP+5087  (context, 1 / 0)
//   "GET_STORAGE_STATUS"       WM_APP+5088  (context, state code)
//   "LOGPERIOD"                WM_APP+5014  (period ms, context)
// File-list entries are kept as received (trimmed); the entry functions
// below read them. Accessors copy under the lock.
class SONDREL_API CReceiverFileListener : public CRTListener {
 public:
  // The receiver-file list: text and error replies.
  static constexpr ListId kList = ListId::kReplyListener4;
  // Far above what a receiver's log folder holds; entries past it are not
  // kept (traced once per listing).
  static constexpr std::size_t kMaxFileEntries = 16384;
  // A storage text is a few dozen characters; one that grows past this
  // without completing is dropped.
  static constexpr std::size_t kMaxStorageText = 4096;

  // Storage state codes of "GET_STORAGE_STATUS"; any other text is kUnknown.
  enum StorageState : std::uint32_t {
    kOff = 0,
    kUsed = 1,
    kMounting = 2,
    kUnmounting = 3,
    kExport = 4,
    kFormatting = 5,
    kChecking = 6,
    kUnknown = 7,
  };

  CReceiverFileListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context, bool ownedByList);
  ~CReceiverFileListener() override;

  // False for a null message, for anything but text and error replies, for
  // other tags, for the errors of "CURLOG", "FILELIST" and "FILEINFO", and
  // for a "LOGPERIOD" body without "{" before ",".
  bool handle(CMessageBase* message) override;
  bool isOwnedByList() override;

  void ClearFileList();
  // Without a leading "/log/".
  std::wstring GetCurrentLogName();
  // True when the last "CURLOG" reply named a file.
  bool IsCurrentLogSet();
  std::int32_t GetFileCount();
  // Empty when the index is negative or not below the count.
  std::wstring GetFileEntry(std::int32_t index);
  std::vector<std::wstring> GetFileList();

  // The storage state code of a "GET_STORAGE_STATUS" body (exact match).
  static std::uint32_t StorageStateOf(const std::wstring& body);

 private:
  bool OnStorageInfo(const std::wstring& body);
  bool OnLogPeriod(const std::wstring& body);
  // Posts a value read from a body when it fits its event word.
  void PostValue(std::uint32_t message, std::int64_t value, const char* tag);

  std::recursive_mutex lock;
  bool currentLogSet = false;
  std::wstring currentLogName;
  std::vector<std::wstring> fileList;
  bool fileListCapTraced = false;
  std::uint32_t context;
  bool ownedByList;
  // The storage text while it arrives in pieces; the handler's own.
  std::wstring storageText;
};

// A file-list entry "{name,size,time}" (with further "{" in front, or a
// "}" or "," behind) split at its first and last comma, each part trimmed.
// False, and the outputs untouched, for an empty entry or one whose first
// comma is missing or leads.
SONDREL_API bool SplitFileEntry(const std::wstring& entry, std::wstring& name, std::wstring& second,
                                std::wstring& third);
// The name, the size in bytes and the file's date "MM.DD.YYYY" (UTC). False
// at the first field that does not read (a size outside 32-bit signed, a
// time outside 0 to 2^32 - 1); what was written before it stays.
SONDREL_API bool ParseFileEntry(const std::wstring& entry, std::wstring& name, std::int32_t& size,
                                std::wstring& date);
// The name, the size as the entry gives it, the date "MM.DD.YYYY" and the
// time "hh:mm" (UTC); false as above.
SONDREL_API bool ParseFileEntryDateTime(const std::wstring& entry, std::wstring& name, std::wstring& sizeText,
                                        std::wstring& date, std::wstring& time);

SONDREL_API CReceiverFileListener* CreateReceiverFileListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                              std::uint32_t context,
                                                              std::uint8_t ownedByList);
