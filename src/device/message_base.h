#pragma once

#include <cassert>
#include <cstdint>
#include <type_traits>

#include "platform/export.h"

// What travels from a device towards the application: message objects, and
// the sink a device hands them to. Consumers switch on the numeric id, never
// on the class.

// The one id space of every message class.
namespace message_ids {
inline constexpr std::int32_t kConnectionStatus = 0;
inline constexpr std::int32_t kFirstReceiverMessage = 2;
inline constexpr std::int32_t kLastReceiverMessage = 110;
// The receiver's, one per row: kRE, kPG, kGT ...
#define SONDREL_RECEIVER_MESSAGE(id, text, name, ...) inline constexpr std::int32_t k##name = id;
#include "device/receiver_messages.def"
#undef SONDREL_RECEIVER_MESSAGE
inline constexpr std::int32_t kStationEvent = 111;
inline constexpr std::int32_t kNmeaText = 116;
inline constexpr std::int32_t kNmeaGga = 117;
inline constexpr std::int32_t kNmeaGst = 118;
inline constexpr std::int32_t kNmeaGrs = 119;
inline constexpr std::int32_t kNmeaGsa = 120;
inline constexpr std::int32_t kNmeaGsv = 121;
inline constexpr std::int32_t kNmeaRmc = 122;
inline constexpr std::int32_t kDataTransferEvent = 126;
}  // namespace message_ids

class SONDREL_API CMessageBase {
 public:
  CMessageBase();

  // A fixed value per class.
  virtual std::int32_t id() const = 0;
  virtual std::int32_t subId() const;
  virtual bool isValid() const;
  virtual ~CMessageBase();
  // Reads the message from the first byte of a received frame; the root
  // reads nothing.
  virtual void decode(const unsigned char* frame);

 protected:
  CMessageBase(const CMessageBase&) = default;
  CMessageBase& operator=(const CMessageBase&) = default;

  // Set by a decode or by the code that builds the message.
  bool valid;
};

// Taking a message as its class, by its id. A class taken this way names the
// ids it carries: `static constexpr std::int32_t kId` for one, or a static
// `HasId(std::int32_t)` for several.
template <class M>
bool MessageCarries(std::int32_t id) {
  if constexpr (requires { M::kId; })
    return id == M::kId;
  else
    return M::HasId(id);
}

// The message as the class its id names; null for null or a message of
// another id. An id is its class: a message that carries another class's id
// is a fault the debug build stops at.
template <class M, class From>
requires std::is_base_of_v<CMessageBase, std::remove_const_t<From>>
auto MessageAs(From* message) -> std::conditional_t<std::is_const_v<From>, const M*, M*> {
  if (message == nullptr || !MessageCarries<M>(message->id())) return nullptr;
  assert(dynamic_cast<const M*>(message) != nullptr && "a message whose id names another class");
  return static_cast<std::conditional_t<std::is_const_v<From>, const M*, M*>>(message);
}

template <class M, class From>
requires std::is_base_of_v<CMessageBase, std::remove_const_t<From>>
auto MessageAs(From& message) { return MessageAs<M>(&message); }

// Where a device hands its messages: the owning receiver model. The caller
// keeps the message, which is valid only during the call.
class SONDREL_API IDeviceSink {
 public:
  // Devices ignore the result.
  virtual bool OnMessage(CMessageBase* message) = 0;
  virtual ~IDeviceSink();
};
