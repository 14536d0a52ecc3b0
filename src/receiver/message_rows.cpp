/*
 * Expands one list of message rows several times into compile-time tables: the row data, the
 * function that makes each row's class, and the ids each class covers. Rows and makers line up by
 * position, so an id minus the first id indexes both. KVLMessageRowOf does the range check that
 * CreateKVLMessage relies on before it calls a maker. A separate order table turns the rows into
 * the descriptors that message streams search. Static assertions stop the build when the row list
 * breaks these rules.
 */
#include <algorithm>
#include <array>
#include <type_traits>

#include "receiver/data_messages.h"
#include "receiver/link_messages.h"
#include "receiver/machine_messages.h"
#include "receiver/messages.h"
#include "receiver/position_messages.h"
#include "receiver/satellite_messages.h"

// The receiver's message rows (device/receiver_messages.def) as this layer
// reads them: the row table, the class made for each id, the ids of the
// classes that carry several, and the descriptor table of the stream.

namespace {

constexpr std::int32_t kFirst = message_ids::kFirstReceiverMessage;
constexpr std::int32_t kLast = message_ids::kLastReceiverMessage;

// The match is on the exact class: a class derived from one of these counts as Frame.
template <class C>
constexpr KVLFamily FamilyOf() {
  if constexpr (std::is_same_v<C, CKVLMessage_RE>) return KVLFamily::Reply;
  if constexpr (std::is_same_v<C, CKVLMessage_ER>) return KVLFamily::ErrorReply;
  if constexpr (std::is_same_v<C, CKVLMessage_EpochEnd>) return KVLFamily::EpochEnd;
  if constexpr (std::is_same_v<C, CKVLMessage_XS>) return KVLFamily::EpochData;
  if constexpr (std::is_same_v<C, CKVLMessage_Chunk>) return KVLFamily::Chunk;
  return KVLFamily::Frame;
}

constexpr KVLMessageRow kRows[] = {
#define SONDREL_RECEIVER_MESSAGE(id, text, name, operation, Class, check, least) \
  {text, id, FamilyOf<Class>(), CKVLMessage::check, least},
#include "device/receiver_messages.def"
#undef SONDREL_RECEIVER_MESSAGE
};
static_assert(std::size(kRows) == kLast - kFirst + 1);
static_assert(
    [] {
      // KVLMessageRowOf and the makers index by id minus kFirst without comparing the id, so a
      // gap, a duplicate or a swapped pair here would hand out another message's row.
      for (std::size_t i = 0; i < std::size(kRows); ++i)
        if (kRows[i].numericId != kFirst + static_cast<std::int32_t>(i)) return false;
      return true;
    }(),
    "the rows run from the first receiver id to the last in id order");

// A class of one id names the id of its row.
template <class C>
constexpr bool NamesItsRow(std::int32_t id) {
  if constexpr (requires { C::kId; })
    return C::kId == id;
  else
    return true;
}
#define SONDREL_RECEIVER_MESSAGE(id, text, name, operation, Class, ...) \
  static_assert(NamesItsRow<Class>(id), #Class " is made for a row of another id");
#include "device/receiver_messages.def"
#undef SONDREL_RECEIVER_MESSAGE

// The ids whose row's class is M or one of its descendants.
template <class M>
constexpr auto kIdsOf = [] {
  std::array<bool, kLast + 1> ids{};
#define SONDREL_RECEIVER_MESSAGE(id, text, name, operation, Class, ...) ids[id] = std::is_base_of_v<M, Class>;
#include "device/receiver_messages.def"
#undef SONDREL_RECEIVER_MESSAGE
  return ids;
}();

template <class M>
bool RowsName(std::int32_t id) {
  // The range test comes first because a negative or too large id would index outside the array.
  return id >= kFirst && id <= kLast && kIdsOf<M>[static_cast<std::size_t>(id)];
}

using Maker = std::unique_ptr<CKVLMessage> (*)(const KVLMessageRow& row);

template <class M>
std::unique_ptr<CKVLMessage> Make(const KVLMessageRow& row) {
  // The generic class is not tied to one row, so its id, check kind and least length all come from
  // the row.
  if constexpr (std::is_same_v<M, CKVLGenericFrameMessage>)
    return std::make_unique<M>(row.numericId, row.kind, row.minLength);
  else if constexpr (std::is_same_v<M, CKVLMessage_EpochEnd>) {
    auto epoch = std::make_unique<M>();
    // Each epoch end made here draws a number, stream prototypes included, so the numbers given to
    // decoded frames can have gaps.
    epoch->setSequenceNumber(TakeEpochSequenceNumber());
    return epoch;
  } else if constexpr (std::is_constructible_v<M, std::int32_t>)
    return std::make_unique<M>(row.numericId);
  else
    return std::make_unique<M>();
}

constexpr Maker kMakers[] = {
#define SONDREL_RECEIVER_MESSAGE(id, text, name, operation, Class, ...) &Make<Class>,
#include "device/receiver_messages.def"
#undef SONDREL_RECEIVER_MESSAGE
};

// The receiver's own order of the rows; only the two "QE" rows make it matter.
constexpr std::int32_t kOrder[] = {
    6,  2,  3,   5,   4,   18,  19,  20,  21,  22,  23,  33,  24,  25, 42, 40, 43, 38, 39, 41, 44, 34,
    26, 27, 28,  29,  30,  31,  32,  35,  8,   9,   7,   36,  37,  56, 49, 57, 50, 53, 54, 52, 55, 58,
    51, 59, 71,  72,  73,  60,  61,  62,  63,  64,  65,  66,  67,  68, 69, 70, 10, 74, 75, 76, 77, 78,
    79, 80, 81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92, 93, 94, 46, 45, 46, 96, 97, 98,
    99, 95, 100, 101, 102, 103, 104, 108, 107, 109, 110, 105, 106, 11, 12, 13, 14, 15, 16, 17,
};
static_assert(std::ranges::all_of(kRows,
                                  [](const KVLMessageRow& row) {
                                    return row.idText[0] == '\0' ||
                                           std::ranges::find(kOrder, row.numericId) != std::end(kOrder);
                                  }),
              "every row whose frames have an id text has its place in the order");

// The rows in the receiver's order, then the terminating row (no id text, id 3).
constexpr auto kDescriptors = [] {
  std::array<KVLDescriptorRow, std::size(kOrder) + 1> rows{};
  for (std::size_t i = 0; i < std::size(kOrder); ++i) {
    // An id in kOrder that lies outside the rows stops the build, because this runs as a constant
    // expression.
    const KVLMessageRow& row = kRows[kOrder[i] - kFirst];
    rows[i] = {{row.idText[0], row.idText[1], '\0'}, row.numericId};
  }
  rows.back() = {{'\0', '\0', '\0'}, 3};
  return rows;
}();
// The 108 ordered places and the terminating row. The stream's index keeps row positions in one
// byte, with 0xFF for no row, so the table must not grow past that.
static_assert(kDescriptors.size() == 109);

}  // namespace

bool CKVLTextMessage::HasId(std::int32_t id) { return RowsName<CKVLTextMessage>(id); }
bool CKVLMessage_LH::HasId(std::int32_t id) { return RowsName<CKVLMessage_LH>(id); }
bool CKVLMessage_WS::HasId(std::int32_t id) { return RowsName<CKVLMessage_WS>(id); }
bool CKVLMessage_ME::HasId(std::int32_t id) { return RowsName<CKVLMessage_ME>(id); }
bool CKVLMessage_DN::HasId(std::int32_t id) { return RowsName<CKVLMessage_DN>(id); }
bool CKVLGenericFrameMessage::HasId(std::int32_t id) { return RowsName<CKVLGenericFrameMessage>(id); }

std::span<const KVLDescriptorRow> KVLBuiltInDescriptors() { return kDescriptors; }

// Null for an id outside the rows; otherwise a pointer into the constant table, which the caller
// does not own.
const KVLMessageRow* KVLMessageRowOf(std::int32_t numericId) {
  if (numericId < kFirst || numericId > kLast) return nullptr;
  return &kRows[numericId - kFirst];
}

// The null test also guards the maker index: the row look-up has already refused an id outside the
// table.
std::unique_ptr<CKVLMessage> CreateKVLMessage(std::int32_t numericId) {
  const KVLMessageRow* row = KVLMessageRowOf(numericId);
  return row != nullptr ? kMakers[numericId - kFirst](*row) : nullptr;
}
