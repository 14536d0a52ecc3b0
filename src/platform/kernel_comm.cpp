#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel_object.h"
#include "platform/serial_device.h"
#include "platform/win_error.h"

// Serial devices behind handles: their reads, writes and waits, overlapped
// ones on threads of their own, and the Comm calls.
namespace platform {
namespace {

using kernel::Fail;
using kernel::FailOpen;
using kernel::ResultOf;
using kernel::Succeed;

class CommObject final : public kernel::IoObject {
 public:
  ~CommObject() override { endOperations(); }

  bool read(void* buffer, std::uint32_t size, std::uint32_t* count, OVERLAPPED* overlapped) override;
  // Serial writes end by the write time-outs; an overlapped one completes at once.
  bool write(const void* buffer, std::uint32_t size, std::uint32_t* count, OVERLAPPED* overlapped) override;
  bool flush() override { return ResultOf(device.drain()); }
  void cancel() override { endOperations(); }
  void handleClosed() override { endOperations(); }

  // Runs work on a thread of its own; the record completes with its result.
  bool startOverlapped(OVERLAPPED* overlapped,
                       std::function<std::uint32_t(std::uint32_t& count, std::uint32_t& events)> work,
                       std::uint32_t* eventMask);

  SerialDevice device;

 private:
  struct Operation {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Ends the pending overlapped operations (995) and waits until they have
  // written their results.
  void endOperations() {
    device.cancel();
    std::vector<Operation> ending;
    {
      std::scoped_lock guard(opsLock_);
      ending.swap(ops_);
    }
    for (Operation& op : ending) op.thread.join();
  }
  // Joins the operations that have ended.
  void reap() {
    std::scoped_lock guard(opsLock_);
    for (auto it = ops_.begin(); it != ops_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = ops_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex opsLock_;
  std::vector<Operation> ops_;
};

bool CommObject::startOverlapped(
    OVERLAPPED* overlapped, std::function<std::uint32_t(std::uint32_t& count, std::uint32_t& events)> work,
    std::uint32_t* eventMask) {
  reap();
  kernel::BeginOverlapped(overlapped);
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([overlapped, work = std::move(work), eventMask, done] {
      std::uint32_t count = 0, events = 0;
      const std::uint32_t rc = work(count, events);
      kernel::CompleteOverlapped(overlapped, rc, count, eventMask, events);
      done->store(true);
    });
    std::scoped_lock guard(opsLock_);
    ops_.push_back({std::move(thread), done});
  } catch (const std::system_error&) {
    kernel::CompleteOverlapped(overlapped, kErrorNotEnoughMemory, 0);
    return Fail(kErrorNotEnoughMemory);
  }
  return Fail(kErrorIoPending);
}

bool CommObject::read(void* buffer, std::uint32_t size, std::uint32_t* count, OVERLAPPED* overlapped) {
  if (overlapped == nullptr) return ResultOf(device.read(buffer, size, *count));
  if (device.readCompletesNow(size)) {
    kernel::BeginOverlapped(overlapped);
    std::uint32_t n = 0;
    const std::uint32_t rc = device.read(buffer, size, n);
    kernel::CompleteOverlapped(overlapped, rc, n);
    if (count != nullptr) *count = n;
    return ResultOf(rc);
  }
  const SerialDevice::Ticket from = device.ticket();
  SerialDevice* dev = &device;  // the object joins its operations before it goes
  return startOverlapped(
      overlapped,
      [dev, buffer, size, from](std::uint32_t& n, std::uint32_t&) {
        return dev->read(buffer, size, n, from);
      },
      nullptr);
}

bool CommObject::write(const void* buffer, std::uint32_t size, std::uint32_t* count, OVERLAPPED* overlapped) {
  std::uint32_t n = 0;
  if (overlapped != nullptr) kernel::BeginOverlapped(overlapped);
  const std::uint32_t rc = device.write(buffer, size, n);
  if (overlapped != nullptr) kernel::CompleteOverlapped(overlapped, rc, n);
  if (count != nullptr) *count = n;
  return ResultOf(rc);
}

template <typename F>
bool CommCall(HANDLE file, F call) {
  std::shared_ptr<CommObject> comm = kernel::Get<CommObject>(file);
  if (!comm) return false;
  return ResultOf(call(comm->device));
}

// A Comm call whose record must be given: 87 without it.
template <typename Record, typename F>
bool CommRecordCall(HANDLE file, Record* record, F call) {
  return CommCall(file, [&](SerialDevice& d) {
    if (record == nullptr) return static_cast<std::uint32_t>(kErrorInvalidParameter);
    return call(d, *record);
  });
}

}  // namespace

bool kernel::OpenSerialDevice(const std::wstring& name, HANDLE& handle) {
  std::string path;
  std::uint32_t error = kErrorSuccess;
  if (!ResolveSerialDeviceName(name, path, error)) {
    if (error == kErrorSuccess) return false;
    handle = FailOpen(error);
    return true;
  }
  struct stat st {};
  std::wstring slashed = name;
  std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
  const bool comName = slashed.rfind(L"/dev/", 0) != 0;
  if (!comName && !(::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))) return false;
  auto comm = std::make_shared<CommObject>();
  const std::uint32_t rc = comm->device.open(path);
  if (rc == kErrorSuccess) {
    handle = Insert(std::move(comm));
    if (handle == nullptr) {
      handle = FailOpen(kErrorTooManyOpenFiles);
    } else {
      SetLastError(kErrorSuccess);
    }
    return true;
  }
  // A character device that is no tty (/dev/null) opens as a file.
  if (rc == kErrorInvalidFunction && !comName) return false;
  handle = FailOpen(rc);
  return true;
}

bool SetupComm(HANDLE file, std::uint32_t inQueue, std::uint32_t outQueue) {
  return CommCall(file, [&](SerialDevice& d) { return d.setupComm(inQueue, outQueue); });
}

bool PurgeComm(HANDLE file, std::uint32_t flags) {
  return CommCall(file, [&](SerialDevice& d) { return d.purge(flags); });
}

bool EscapeCommFunction(HANDLE file, std::uint32_t function) {
  return CommCall(file, [&](SerialDevice& d) { return d.escape(function); });
}

bool ClearCommError(HANDLE file, std::uint32_t* errors, COMSTAT* status) {
  return CommCall(file, [&](SerialDevice& d) {
    std::uint32_t e = 0;
    const std::uint32_t rc = d.clearError(e, status);
    if (errors != nullptr) *errors = e;
    return rc;
  });
}

bool GetCommModemStatus(HANDLE file, std::uint32_t* status) {
  return CommRecordCall(file, status, [](SerialDevice& d, std::uint32_t& s) { return d.modemStatus(s); });
}

bool GetCommProperties(HANDLE file, COMMPROP* properties) {
  return CommRecordCall(file, properties, [](SerialDevice& d, COMMPROP& p) { return d.properties(p); });
}

bool GetCommState(HANDLE file, DCB* dcb) {
  return CommRecordCall(file, dcb, [](SerialDevice& d, DCB& r) { return d.getState(r); });
}

bool SetCommState(HANDLE file, const DCB* dcb) {
  return CommRecordCall(file, dcb, [](SerialDevice& d, const DCB& r) { return d.setState(r); });
}

bool GetCommMask(HANDLE file, std::uint32_t* mask) {
  return CommRecordCall(file, mask, [](SerialDevice& d, std::uint32_t& m) { return d.getMask(m); });
}

bool SetCommMask(HANDLE file, std::uint32_t mask) {
  return CommCall(file, [&](SerialDevice& d) { return d.setMask(mask); });
}

bool GetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) {
  return CommRecordCall(file, timeouts, [](SerialDevice& d, COMMTIMEOUTS& t) { return d.getTimeouts(t); });
}

bool SetCommTimeouts(HANDLE file, const COMMTIMEOUTS* timeouts) {
  return CommRecordCall(file, timeouts,
                        [](SerialDevice& d, const COMMTIMEOUTS& t) { return d.setTimeouts(t); });
}

bool WaitCommEvent(HANDLE file, std::uint32_t* eventMask, OVERLAPPED* overlapped) {
  std::shared_ptr<CommObject> comm = kernel::Get<CommObject>(file);
  if (!comm) return false;
  if (eventMask == nullptr) return Fail(kErrorInvalidParameter);
  SerialDevice& device = comm->device;
  if (overlapped == nullptr) return ResultOf(device.waitEvent(*eventMask));
  const SerialDevice::Ticket from = device.ticket();
  std::uint32_t mask = 0;
  device.getMask(mask);
  if (mask == 0) return Fail(kErrorInvalidParameter);
  std::uint32_t events = 0;
  const std::uint32_t rc = device.pendingEvents(events);
  if (rc != kErrorSuccess) return Fail(rc);
  if (events != 0) {
    kernel::BeginOverlapped(overlapped);
    kernel::CompleteOverlapped(overlapped, kErrorSuccess, 0, eventMask, events);
    return Succeed();
  }
  SerialDevice* dev = &device;  // the object joins its operations before it goes
  return comm->startOverlapped(
      overlapped, [dev, from](std::uint32_t&, std::uint32_t& ev) { return dev->waitEvent(ev, from); },
      eventMask);
}

}  // namespace platform
