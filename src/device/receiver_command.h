#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "platform/export.h"
#include "platform/vrn_string.h"

// A payload is any heap object with a virtual destructor; a command takes
// it over and it dies with the last copy.
template <typename P>
concept CommandPayload = std::is_class_v<P> && std::has_virtual_destructor_v<P>;

// One request addressed to a device driver: an identifier, two texts, two
// integers and an optional payload that every copy shares.
class SONDREL_API CReceiverCommand {
 public:
  CReceiverCommand();
  explicit CReceiverCommand(std::int32_t id);
  CReceiverCommand(std::int32_t id, std::int32_t a);
  CReceiverCommand(std::int32_t id, std::int32_t a, std::int32_t b);
  CReceiverCommand(std::int32_t id, std::int32_t a, std::int32_t b, const CVrnStringA& t);
  CReceiverCommand(std::int32_t id, const CVrnStringA& t);
  CReceiverCommand(std::int32_t id, const CVrnStringA& t, std::int32_t a);
  CReceiverCommand(std::int32_t id, const CVrnStringA& t, const CVrnStringA& t2, std::int32_t a);

  template <CommandPayload P>
  CReceiverCommand(std::int32_t id, P* payload) : CReceiverCommand(id) {
    value = Own(payload);
  }
  template <CommandPayload P>
  CReceiverCommand(std::int32_t id, std::int32_t a, P* payload) : CReceiverCommand(id, a) {
    value = Own(payload);
  }
  // A payload the caller keeps alive until the command has run (a job on
  // the caller's side): the command carries it and never deletes it.
  template <CommandPayload P>
  CReceiverCommand(std::int32_t id, std::reference_wrapper<P> borrowed) : CReceiverCommand(id) {
    value = std::shared_ptr<void>(std::shared_ptr<void>(), static_cast<void*>(&borrowed.get()));
  }
  // A null payload is no payload (and never a null text).
  CReceiverCommand(std::int32_t id, std::nullptr_t) : CReceiverCommand(id) {}
  CReceiverCommand(std::int32_t id, std::int32_t a, std::nullptr_t) : CReceiverCommand(id, a) {}

  CReceiverCommand(const CReceiverCommand&) = default;
  CReceiverCommand& operator=(const CReceiverCommand&) = default;
  // The payload share goes first, then the texts.
  ~CReceiverCommand() = default;

  std::int32_t GetId() const;
  CVrnStringA GetText() const;
  CVrnStringA GetText2() const;
  std::int32_t GetIntArg() const;
  std::int32_t getArg4() const;
  // The payload (null when none); the command keeps its share. The caller
  // knows its type from the identifier.
  void* GetValueArg() const;
  bool IsUnique() const;
  bool IsAlwaysQueued() const;

  // Fields in a fixed order, first difference wins; the payload takes no part.
  bool operator==(const CReceiverCommand& other) const;

 protected:
  // No command the system builds sets these; a command type of its own may.
  void SetUnique(bool on) { unique = on; }
  void SetAlwaysQueued(bool on) { alwaysQueue = on; }

 private:
  template <typename P>
  static std::shared_ptr<void> Own(P* payload) {
    if (payload == nullptr) return {};
    return std::shared_ptr<P>(payload);
  }

  std::int32_t id;
  CVrnStringA text;
  CVrnStringA text2;
  std::int32_t intArg;
  std::int32_t arg4;
  std::shared_ptr<void> value;
  bool unique;
  bool alwaysQueue;
};
