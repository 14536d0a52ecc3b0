#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/export.h"
#include "platform/kernel.h"
#include "runtime/exceptions.h"
#include "runtime/kernel_objects.h"
#include "runtime/port_notices.h"

// The two buffers between a port's user and its worker: the read buffer that
// the worker fills from the device and the user empties, and the write
// buffer that the user fills and the worker drains. A read buffer that is
// full holds its source back: the worker takes only what fits (ReserveReceive
// or Store) and waits for room (GetRoomEvent or WaitForRoom) before it takes
// more, so no byte that arrived is dropped. The worker moves bytes
// through a staging area outside the lock (Prepare..., then Commit...). Each
// buffer is a notice source; every operation holds its lock and raises its
// notices while holding it:
//
//   1  read buffer   bytes were stored, or bytes remain after a read
//   2  read buffer   the last bytes were read, or the buffer was purged
//   3  read buffer   the buffer is full: the port takes no more from its
//                    source until the user reads (raised once each time
//                    it fills)
//   4  write buffer  bytes to send were stored, or remain after a send
//   5  write buffer  the last bytes were sent, or the buffer was purged
//   6  write buffer  the user's bytes did not all fit
//   8  either        a new line-state word was stored
//   9  either        the worker stored an error
//  10  (port worker) the worker has ended
namespace portlib {

inline constexpr std::uint32_t kNoticeReceived = 1;
inline constexpr std::uint32_t kNoticeReadEmpty = 2;
inline constexpr std::uint32_t kNoticeReceiveOverflow = 3;
inline constexpr std::uint32_t kNoticeToSend = 4;
inline constexpr std::uint32_t kNoticeSendEmpty = 5;
inline constexpr std::uint32_t kNoticeWriteShort = 6;
inline constexpr std::uint32_t kNoticeLineState = 8;
inline constexpr std::uint32_t kNoticeError = 9;
inline constexpr std::uint32_t kNoticeWorkerEnded = 10;

// The bytes a buffer holds, oldest at the read position, wrapping at the end
// of the storage. Called with the buffer's lock held. Every operation of a
// ring of capacity 0 moves nothing.
class SONDREL_API CByteRing {
 public:
  explicit CByteRing(std::uint32_t capacity);

  std::uint32_t GetCapacity() const { return static_cast<std::uint32_t>(m_storage.size()); }
  std::uint32_t GetCount() const { return m_count; }

  // Copies the oldest min(n, count) bytes without removing them.
  std::uint32_t Peek(std::uint8_t* destination, std::uint32_t n) const;
  // Removes the oldest min(n, count) bytes.
  std::uint32_t Skip(std::uint32_t n);
  // Appends min(n, capacity - count) bytes.
  std::uint32_t Put(const std::uint8_t* source, std::uint32_t n);
  // Unwraps the held bytes to the start, then resizes; bytes past the new
  // capacity are dropped.
  void Resize(std::uint32_t capacity);
  void Clear();

 private:
  std::vector<std::uint8_t> m_storage;
  std::uint32_t m_readPosition = 0;
  std::uint32_t m_count = 0;
};

class SONDREL_API CPortBuffer : public CNoticeSource {
 public:
  explicit CPortBuffer(std::uint32_t capacity);
  ~CPortBuffer() override;

  virtual void Purge() = 0;

  std::uint32_t GetCapacity() const;
  std::uint32_t GetCount() const;
  std::uint32_t GetPending() const;
  std::uint32_t GetLineState() const;

  // The new capacity is the larger of capacity and the bytes held: no byte
  // is lost.
  virtual void Resize(std::uint32_t capacity);
  // Empties the buffer and drops the stored error, raising nothing.
  virtual void Reset(bool dropSubscriptions);

  // Worker side. Raises 8.
  void SetLineState(std::uint32_t word);
  // Stores a clone, replacing an earlier error, and raises 9. From then on
  // the user's Read and Write throw it until Reset.
  void SetError(const aux_std::CStdException& error);

 protected:
  // Throws the stored error; the error stays stored.
  void RaiseStoredError() const;
  std::uint8_t* Stage(std::uint32_t n);

  std::uint32_t m_lineState = 0;
  std::uint32_t m_pending = 0;
  std::shared_ptr<aux_std::CStdException> m_error;
  std::vector<std::uint8_t> m_staging;
  CByteRing m_ring;
};

class SONDREL_API CReadBuffer : public CPortBuffer {
 public:
  explicit CReadBuffer(std::uint32_t capacity);

  // Empties the ring and raises 2.
  void Purge() override;
  // Also keeps room for the bytes a worker has staged, so they still fit.
  void Resize(std::uint32_t capacity) override;
  void Reset(bool dropSubscriptions) override;

  // User side. With a null destination or n 0: the bytes held, nothing
  // changed and nothing raised. Else raises 1 when bytes remain, 2 when not.
  std::uint32_t Read(std::uint8_t* destination, std::uint32_t n);

  // Worker side: a staging area of at least n bytes (null while it has never
  // had a size above 0) for the worker to read into without the lock. It
  // does not look at the room: a worker that must not drop uses
  // ReserveReceive.
  std::uint8_t* PrepareReceive(std::uint32_t n);
  // Stores min(n, pending) staged bytes; raises 1 when any was stored, 3
  // when the buffer is full after it (bytes that did not fit are dropped).
  // Returns the count stored.
  std::uint32_t CommitReceived(std::uint32_t n);

  // Free bytes: the capacity less the bytes held and those staged.
  std::uint32_t GetRoom() const;
  // Worker side, for a source the worker can hold back (a socket, a
  // device): stages min(n, room) bytes and sets n to that count; while the
  // buffer is full, n becomes 0, the result is null and 3 is raised. Bytes
  // staged here always fit when CommitReceived stores them.
  std::uint8_t* ReserveReceive(std::uint32_t& n);
  // Worker side, for a source that hands its bytes over: stores what fits;
  // raises 1 when any was stored and 3 when the buffer is full after it.
  // Returns the count stored: the caller keeps the rest, waits for room and
  // stores it then.
  std::uint32_t Store(const std::uint8_t* source, std::uint32_t n);
  // A manual-reset event that is set while the buffer has room, for a worker
  // that waits on it together with its stop event.
  platform::HANDLE GetRoomEvent() const;
  // Waits until the buffer has room (true), or `stop` (when given) is set or
  // `milliseconds` pass on the layer's clock (false). Throws CWinException
  // "WaitForMultipleObjects" when the wait fails.
  bool WaitForRoom(std::uint32_t milliseconds, platform::HANDLE stop = nullptr) const;

 private:
  std::uint32_t Room() const;
  // Sets or resets the room event after a change, and raises 3 when the
  // buffer has just become full. Lock held.
  void RoomChanged(bool raiseFull);

  aux_std::CEvent m_room;
  bool m_roomSet = true;
  bool m_fullRaised = false;
};

class SONDREL_API CWriteBuffer : public CPortBuffer {
 public:
  explicit CWriteBuffer(std::uint32_t capacity);

  // Empties the ring, sets pending to 0 and raises 5.
  void Purge() override;

  // User side: stores what fits; raises 4 when any was stored and then 6
  // when not all were. Returns the count stored.
  std::uint32_t Write(const std::uint8_t* source, std::uint32_t n);

  // Worker side: stages (copies, leaving them in the ring) up to n of the
  // held bytes and sets n to that count; null with n 0 when none are held.
  const std::uint8_t* PrepareSend(std::uint32_t& n);
  // Removes min(n, pending) bytes; raises 4 when bytes remain, 5 when not.
  std::uint32_t CommitSent(std::uint32_t n);
};

}  // namespace portlib
