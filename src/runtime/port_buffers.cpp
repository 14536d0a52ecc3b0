/*
 * Moves port bytes through fixed-capacity rings, one for receiving and one for sending, under a
 * lock shared with the notices. Both sides work in two steps: a prepare call hands out a staging
 * area and records its size in m_pending, and the matching commit moves the ring by what was
 * really transferred. Between the two the lock is free, so slow I/O blocks no reader or writer. A
 * stored error stays until Reset and is raised by Read and Write before they touch any data.
 */
#include "runtime/port_buffers.h"

#include <algorithm>
#include <cstring>

namespace portlib {

namespace {

// memcpy that also takes null pointers for an empty copy.
void Copy(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t n) {
  if (n != 0) std::memcpy(destination, source, n);
}

}  // namespace

// ---- CByteRing ----

CByteRing::CByteRing(std::uint32_t capacity) : m_storage(capacity) {}

std::uint32_t CByteRing::Peek(std::uint8_t* destination, std::uint32_t n) const {
  const std::uint32_t capacity = GetCapacity();
  if (capacity == 0) return 0;
  const std::uint32_t total = std::min(n, m_count);
  // The bytes may wrap past the end of the storage: with capacity 8, read position 6 and 5 bytes
  // held, 2 come from the end and 3 from the start.
  const std::uint32_t first = std::min(total, capacity - m_readPosition);
  Copy(destination, m_storage.data() + m_readPosition, first);
  Copy(destination + first, m_storage.data(), total - first);
  return total;
}

std::uint32_t CByteRing::Skip(std::uint32_t n) {
  const std::uint32_t capacity = GetCapacity();
  if (capacity == 0) return 0;
  const std::uint32_t total = std::min(n, m_count);
  // The sum is taken in 64 bits because position plus count can exceed 32 bits before the modulo
  // brings it back.
  m_readPosition = static_cast<std::uint32_t>((std::uint64_t{m_readPosition} + total) % capacity);
  m_count -= total;
  return total;
}

std::uint32_t CByteRing::Put(const std::uint8_t* source, std::uint32_t n) {
  const std::uint32_t capacity = GetCapacity();
  if (capacity == 0) return 0;
  // Takes only what fits and never overwrites unread bytes; the caller learns of a short store
  // from the returned count.
  const std::uint32_t total = std::min(n, capacity - m_count);
  const std::uint32_t writePosition =
      static_cast<std::uint32_t>((std::uint64_t{m_readPosition} + m_count) % capacity);
  const std::uint32_t first = std::min(total, capacity - writePosition);
  Copy(m_storage.data() + writePosition, source, first);
  Copy(m_storage.data(), source + first, total - first);
  m_count += total;
  return total;
}

void CByteRing::Resize(std::uint32_t capacity) {
  // Turns the oldest byte to index 0 first, so the content is in one piece when the storage
  // changes size; a shrink then cuts off the newest bytes.
  if (m_count != 0 && m_readPosition != 0)
    std::rotate(m_storage.begin(), m_storage.begin() + m_readPosition, m_storage.end());
  m_storage.resize(capacity);
  m_readPosition = 0;
  m_count = std::min(m_count, capacity);
}

void CByteRing::Clear() {
  m_readPosition = 0;
  m_count = 0;
}

// ---- CPortBuffer ----

CPortBuffer::CPortBuffer(std::uint32_t capacity) : m_ring(capacity) {}

CPortBuffer::~CPortBuffer() = default;

std::uint32_t CPortBuffer::GetCapacity() const {
  const CSectionHold hold(GetLock());
  return m_ring.GetCapacity();
}

std::uint32_t CPortBuffer::GetCount() const {
  const CSectionHold hold(GetLock());
  return m_ring.GetCount();
}

std::uint32_t CPortBuffer::GetPending() const {
  const CSectionHold hold(GetLock());
  return m_pending;
}

std::uint32_t CPortBuffer::GetLineState() const {
  const CSectionHold hold(GetLock());
  return m_lineState;
}

void CPortBuffer::Resize(std::uint32_t capacity) {
  const CSectionHold hold(GetLock());
  // Never goes below the bytes held, so a smaller size loses nothing.
  m_ring.Resize(std::max(capacity, m_ring.GetCount()));
}

void CPortBuffer::Reset(bool dropSubscriptions) {
  const CSectionHold hold(GetLock());
  if (dropSubscriptions) ClearSubscriptions();
  m_lineState = 0;
  m_pending = 0;
  m_error.reset();
  m_ring.Clear();
}

void CPortBuffer::SetLineState(std::uint32_t word) {
  const CSectionHold hold(GetLock());
  m_lineState = word;
  Notify(kNoticeLineState);
}

void CPortBuffer::SetError(const aux_std::CStdException& error) {
  const CSectionHold hold(GetLock());
  m_error = error.Clone();
  Notify(kNoticeError);
}

// Lock held. The error is not cleared here, so each later call raises it again until Reset.
void CPortBuffer::RaiseStoredError() const {
  if (m_error != nullptr) m_error->Raise();
}

// Lock held. The area only grows, and growing may move it, so a pointer from an earlier call must
// not be used after a new one.
std::uint8_t* CPortBuffer::Stage(std::uint32_t n) {
  if (m_staging.size() < n) m_staging.resize(n);
  return m_staging.empty() ? nullptr : m_staging.data();
}

// ---- CReadBuffer ----

CReadBuffer::CReadBuffer(std::uint32_t capacity) : CPortBuffer(capacity), m_room(nullptr, true, true) {
  RoomChanged(false);
}

std::uint32_t CReadBuffer::Room() const {
  // Staged bytes count as used. With capacity 100, 60 held and 30 pending, 10 are free; with 50
  // pending the sum passes the capacity, and the test keeps the unsigned subtraction from
  // wrapping.
  const std::uint64_t used = std::uint64_t{m_ring.GetCount()} + m_pending;
  return used >= m_ring.GetCapacity() ? 0 : static_cast<std::uint32_t>(m_ring.GetCapacity() - used);
}

// Lock held; to be called after every change to the count, m_pending or the capacity, or waiters
// see a stale event. The overflow notice is raised once per full spell and armed again when room
// returns.
void CReadBuffer::RoomChanged(bool raiseFull) {
  const bool room = Room() != 0;
  if (room != m_roomSet) {
    if (room)
      m_room.Set();
    else
      m_room.Reset();
    m_roomSet = room;
  }
  if (room) {
    m_fullRaised = false;
  } else if (raiseFull && !m_fullRaised) {
    m_fullRaised = true;
    Notify(kNoticeReceiveOverflow);
  }
}

void CReadBuffer::Purge() {
  const CSectionHold hold(GetLock());
  // m_pending stays, so a receive already under way can still be committed after the purge.
  m_ring.Clear();
  RoomChanged(false);
  Notify(kNoticeReadEmpty);
}

void CReadBuffer::Resize(std::uint32_t capacity) {
  const CSectionHold hold(GetLock());
  // Room for staged bytes is kept too: 60 held and 30 pending turn a request for 50 into 90.
  const std::uint64_t floor = std::uint64_t{m_ring.GetCount()} + m_pending;
  const std::uint64_t kept = std::min<std::uint64_t>(floor, UINT32_MAX);
  m_ring.Resize(static_cast<std::uint32_t>(std::max<std::uint64_t>(capacity, kept)));
  RoomChanged(false);
}

void CReadBuffer::Reset(bool dropSubscriptions) {
  const CSectionHold hold(GetLock());
  // The base takes the same lock again, so this relies on the lock being reentrant.
  CPortBuffer::Reset(dropSubscriptions);
  RoomChanged(false);
}

std::uint32_t CReadBuffer::Read(std::uint8_t* destination, std::uint32_t n) {
  const CSectionHold hold(GetLock());
  RaiseStoredError();
  // A null destination or zero length consumes nothing and reports the bytes waiting, which also
  // makes it a plain check for a stored error.
  if (destination == nullptr || n == 0) return m_ring.GetCount();
  const std::uint32_t copied = m_ring.Peek(destination, n);
  m_ring.Skip(copied);
  RoomChanged(false);
  // Bytes left over raise the received notice again, so a reader with a small buffer is told to
  // come back.
  Notify(m_ring.GetCount() != 0 ? kNoticeReceived : kNoticeReadEmpty);
  return copied;
}

// Unlike ReserveReceive, does not limit n to the room, so the commit may store less than was
// received.
std::uint8_t* CReadBuffer::PrepareReceive(std::uint32_t n) {
  const CSectionHold hold(GetLock());
  m_pending = n;
  std::uint8_t* staging = Stage(n);
  RoomChanged(false);
  return staging;
}

std::uint32_t CReadBuffer::CommitReceived(std::uint32_t n) {
  const CSectionHold hold(GetLock());
  const std::uint32_t taken = std::min(n, m_pending);
  const std::uint32_t stored = taken != 0 ? m_ring.Put(m_staging.data(), taken) : 0;
  // Cleared before RoomChanged, or the bytes just stored would be counted twice.
  m_pending = 0;
  if (stored != 0) Notify(kNoticeReceived);
  RoomChanged(taken != 0);
  return stored;
}

std::uint32_t CReadBuffer::GetRoom() const {
  const CSectionHold hold(GetLock());
  return Room();
}

// Cuts n to the room: a request for 64 with 10 free returns n as 10. With no room it gives null
// and n as 0, and raises the overflow notice.
std::uint8_t* CReadBuffer::ReserveReceive(std::uint32_t& n) {
  const CSectionHold hold(GetLock());
  // A staging area given before and not committed is given up.
  m_pending = 0;
  const std::uint32_t room = Room();
  if (n != 0 && room == 0) {
    n = 0;
    RoomChanged(true);
    return nullptr;
  }
  n = std::min(n, room);
  m_pending = n;
  std::uint8_t* staging = Stage(n);
  RoomChanged(false);
  return n != 0 ? staging : nullptr;
}

std::uint32_t CReadBuffer::Store(const std::uint8_t* source, std::uint32_t n) {
  const CSectionHold hold(GetLock());
  if (source == nullptr || n == 0) return 0;
  // Limited by Room rather than by the ring's own free space, so a staged receive keeps its place.
  const std::uint32_t stored = m_ring.Put(source, std::min(n, Room()));
  if (stored != 0) Notify(kNoticeReceived);
  RoomChanged(true);
  return stored;
}

platform::HANDLE CReadBuffer::GetRoomEvent() const { return m_room.GetHandle(); }

// Takes no lock, so a reader can free room meanwhile. True is only a hint: another store may use
// the room first, and the caller must look at the count stored.
bool CReadBuffer::WaitForRoom(std::uint32_t milliseconds, platform::HANDLE stop) const {
  // The stop comes first: a closing port ends the wait even with room free.
  const platform::HANDLE handles[] = {stop, m_room.GetHandle()};
  const std::uint32_t result = stop != nullptr
                                   ? platform::WaitForMultipleObjects(2, handles, false, milliseconds)
                                   : platform::WaitForSingleObject(handles[1], milliseconds);
  // With a stop handle the room event is second in the array, so its result is one higher.
  const std::uint32_t roomResult = platform::kWaitObject0 + (stop != nullptr ? 1 : 0);
  if (result == roomResult) return true;
  if (result == platform::kWaitTimeout || (stop != nullptr && result == platform::kWaitObject0)) return false;
  throw aux_std::CWinException(__LINE__, aux_std::SourceText(L"UniPortAux", L"Notices.cpp").c_str(),
                               L"WaitForMultipleObjects", platform::GetLastError());
}

// ---- CWriteBuffer ----

CWriteBuffer::CWriteBuffer(std::uint32_t capacity) : CPortBuffer(capacity) {}

void CWriteBuffer::Purge() {
  const CSectionHold hold(GetLock());
  m_ring.Clear();
  // A send under way then commits nothing, so bytes written after the purge are not removed in
  // place of the purged ones.
  m_pending = 0;
  Notify(kNoticeSendEmpty);
}

std::uint32_t CWriteBuffer::Write(const std::uint8_t* source, std::uint32_t n) {
  const CSectionHold hold(GetLock());
  RaiseStoredError();
  // Bytes that were never given cannot be stored: nothing to write.
  if (source == nullptr) return 0;
  const std::uint32_t stored = m_ring.Put(source, n);
  if (stored != 0) Notify(kNoticeToSend);
  // With 10 bytes free and 30 given, 10 are stored and both notices are raised; the caller keeps
  // the other 20.
  if (stored < n) Notify(kNoticeWriteShort);
  return stored;
}

const std::uint8_t* CWriteBuffer::PrepareSend(std::uint32_t& n) {
  const CSectionHold hold(GetLock());
  if (m_ring.GetCount() == 0) {
    n = 0;
    return nullptr;
  }
  const std::uint32_t staged = std::min(n, m_ring.GetCount());
  std::uint8_t* staging = Stage(staged);
  // Copied, not removed: the bytes stay in the ring until CommitSent, so what the link refuses is
  // offered again. The caller reads the staging area without the lock, so only one send may be in
  // progress at a time.
  m_ring.Peek(staging, staged);
  n = staged;
  m_pending = staged;
  return staging;
}

std::uint32_t CWriteBuffer::CommitSent(std::uint32_t n) {
  const CSectionHold hold(GetLock());
  // If 50 were staged and 20 accepted, 20 leave the ring and the other 30 are next in line.
  const std::uint32_t removed = m_ring.Skip(std::min(n, m_pending));
  m_pending = 0;
  Notify(m_ring.GetCount() != 0 ? kNoticeToSend : kNoticeSendEmpty);
  return removed;
}

}  // namespace portlib
