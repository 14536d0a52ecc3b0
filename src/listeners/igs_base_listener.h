#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/listener.h"
#include "device/receiver_data.h"
#include "device/receiver_model.h"
#include "platform/export.h"

class IAntennaCatalog;
struct AntennaCatalogRow;

// Two text slots: each put fills the slot not in use, reusing its storage,
// and makes it the current one. The holder locks around both calls.
class SONDREL_API TwoSlotTextBuffer {
 public:
  // The bytes, then a zero byte.
  void put(std::string_view bytes);
  // None before the first put.
  std::optional<std::string_view> current() const;

 private:
  std::array<std::vector<char>, 2> slots;
  std::size_t index = 0;
  bool everPut = false;
};

// A received base, as the reference text describes it.
struct SONDREL_API ReceivedBasePosition {
  using Point = ReceiverData::PositionBlock;

  // Over lowerPoint by the antenna's vertical offset.
  Point upperPoint;
  // Under upperPoint by the antenna's vertical offset.
  Point lowerPoint;
  // lowerPoint, but with a vertical measured height ("V") its height is the
  // text's height less the measured height.
  Point reducedPoint;
  std::int32_t baseIdentifier = 0;
  // The text's last number; -1 when it has none.
  std::int32_t lastNumber = -1;
  // The base antenna, or the catalogue's "UNKNOWN" entry; null when the
  // catalogue has neither. It keeps its catalogue alive.
  std::shared_ptr<const AntennaCatalogRow> antenna;
  // 1 "R", 2 "A", 3 "T", 4 "C", 0 any other letter.
  std::int32_t baseType = 0;
};

// The reference text a rover receives from its base (message "RP"), kept
// until the next one and read into base positions when asked, and the
// class of the received base (the "ROVER_IGS_BASE" answer). Each RP posts
// WM_APP+5026 and each class answer WM_APP+5024, wParam the context,
// lParam 0. The model routes "ROVER_IGS_BASE" answers to the reply lists,
// not to the RP list this listener sits on.
class SONDREL_API CIgsBaseListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kRpListener;

  CIgsBaseListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CIgsBaseListener() override;

  bool handle(CMessageBase* message) override;

  // A copy of the last class answer, trimmed.
  std::wstring GetBaseClassText();

  // Reads the current reference text into the record (see
  // base_position_text.h for the text): the base type and identifier, the
  // last number, the antenna the catalogue knows by the text's antenna
  // field, and the three points. False, and the record untouched, when
  // there is no text or it does not read. Reading leaves the text in place.
  bool ReadBasePosition(ReceivedBasePosition& record);

  // The catalogue the antennas are looked up in; by default the data
  // folder's file catalogue, read at the first reading that needs it.
  void setAntennaCatalog(std::shared_ptr<const IAntennaCatalog> catalog);

 private:
  std::recursive_mutex lock;
  std::uint32_t context;
  TwoSlotTextBuffer referenceText;
  std::wstring baseClassText;
  std::shared_ptr<const IAntennaCatalog> catalog;
};

SONDREL_API CIgsBaseListener* CreateIgsBaseListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                    std::uint32_t context);
