#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/export.h"
#include "platform/kernel.h"
#include "runtime/kernel_objects.h"

// Numbered notices of the port library: a source tells every sink that
// subscribed to a number, at once and on the thread that raised it. Each
// source gives the numbers its own meaning (port_buffers.h lists those of the
// port buffers); 0 is never a notice.
//
// A source does not own its sinks: the subscriber does, through the shared
// pointer it subscribes with, and the source holds the sink weakly, taking a
// strong reference for each call. So a sink's destructor never begins while
// a notice is delivered to it, and a sink whose last owner let it go is told
// nothing more, whether or not its class leaves its sources. A sink that is
// destroyed leaves every source it subscribed to.
//
// A sink made by MakeSink leaves its sources when its last owner lets it go,
// before it is destroyed, and waits for a notice being delivered to it: once
// that release returns, no notice runs on the sink, so what it refers to (a
// notice record) may go right after.
namespace portlib {

class NoticeSubscriptions;
struct SinkRelease;

class SONDREL_API INoticeSink {
 public:
  INoticeSink();
  // Leaves the sources the sink is still subscribed to.
  virtual ~INoticeSink();
  INoticeSink(const INoticeSink&) = delete;
  INoticeSink& operator=(const INoticeSink&) = delete;

  // Runs while the raising source holds its lock: it must not block.
  virtual void Notify(std::uint32_t number) = 0;

 protected:
  // Ends every subscription now. The base destructor does it in any case; a
  // sink class may call it earlier, in its own destructor or before.
  void LeaveSources() noexcept;

 private:
  friend class CNoticeSource;
  friend struct SinkRelease;
  struct Links;
  std::unique_ptr<Links> m_links;
};

// The deleter of sinks made by MakeSink: leaves the sources, then deletes.
struct SONDREL_API SinkRelease {
  void operator()(INoticeSink* sink) const noexcept;
};

template <typename Sink, typename... Args>
std::shared_ptr<Sink> MakeSink(Args&&... args) {
  return std::shared_ptr<Sink>(new Sink(std::forward<Args>(args)...), SinkRelease{});
}

// Writes the number into the record's Internal field and sets the record's
// event, so that a thread waiting on that event wakes and finds the number.
// The record belongs to the sink's creator and must outlive the sink's last
// owner (MakeNoticeSink makes it with MakeSink).
// Internal is written atomically: a reader that does not wait on the event
// first reads it with std::atomic_ref.
class SONDREL_API CNoticeSink final : public INoticeSink {
 public:
  explicit CNoticeSink(platform::OVERLAPPED* record);
  ~CNoticeSink() override;

  // Throws CWinException "SetEvent" with the last error when the event
  // cannot be set.
  void Notify(std::uint32_t number) override;

 private:
  platform::OVERLAPPED* m_record;
};

// A new CNoticeSink bound to the caller's record.
SONDREL_API std::shared_ptr<INoticeSink> MakeNoticeSink(platform::OVERLAPPED* record);

// Sinks are passed as the shared pointers that own them: a pointer that does
// not own its sink gives the source no way to see it go.
class SONDREL_API INoticeSource {
 public:
  virtual ~INoticeSource();
  virtual bool Subscribe(const std::shared_ptr<INoticeSink>& sink, std::uint32_t number) = 0;
  virtual bool Unsubscribe(const std::shared_ptr<INoticeSink>& sink, std::uint32_t number) = 0;
};

// Every operation holds the source's re-entrant lock for its whole run.
class SONDREL_API CNoticeSource : public INoticeSource {
 public:
  CNoticeSource();
  // Removes the subscriptions.
  ~CNoticeSource() override;
  CNoticeSource(const CNoticeSource&) = delete;
  CNoticeSource& operator=(const CNoticeSource&) = delete;

  // False, changing nothing, for an empty sink, number 0, or this very sink
  // already subscribed to the number. Sinks of one number are told in the
  // order they subscribed.
  bool Subscribe(const std::shared_ptr<INoticeSink>& sink, std::uint32_t number) override;
  // Number 0 looks at every number; an empty sink removes every sink of the
  // numbers looked at. True when at least one subscription was removed.
  bool Unsubscribe(const std::shared_ptr<INoticeSink>& sink, std::uint32_t number) override;
  // Tells every sink of the number, in order. An exception from a sink
  // leaves Notify. A sink removed by an earlier sink's call is not told.
  void Notify(std::uint32_t number);
  void ClearSubscriptions();

 protected:
  // The source's lock, for the state of derived classes.
  aux_std::CCriticalSection& GetLock() const;

 private:
  std::shared_ptr<NoticeSubscriptions> m_subscriptions;
};

// Holds a critical section for a scope.
class CSectionHold {
 public:
  explicit CSectionHold(aux_std::CCriticalSection& section) : m_section(section) { m_section.Lock(true); }
  ~CSectionHold() { m_section.Unlock(); }
  CSectionHold(const CSectionHold&) = delete;
  CSectionHold& operator=(const CSectionHold&) = delete;

 private:
  aux_std::CCriticalSection& m_section;
};

}  // namespace portlib
