#include "listeners/igs_base_listener.h"

#include <limits>
#include <utility>

#include "device/app_messages.h"
#include "listeners/base_position_text.h"
#include "listeners/reply_text.h"
#include "platform/text_codec.h"
#include "receiver/antenna_catalog.h"
#include "receiver/data_messages.h"
#include "receiver/messages.h"

namespace {

// A received antenna name after its brand letter has this width.
constexpr std::size_t kAntennaNameWidth = 20;

constexpr std::uint32_t kPointKind = 7;

std::int32_t BaseTypeCode(char letter) {
  switch (letter) {
    case 'R':
      return 1;
    case 'A':
      return 2;
    case 'T':
      return 3;
    case 'C':
      return 4;
    default:
      return 0;
  }
}

ReceivedBasePosition::Point PointAt(double latitude, double longitude, double height) {
  ReceivedBasePosition::Point point;
  point.latitude = latitude;
  point.longitude = longitude;
  point.height = height;
  point.word = kPointKind;
  return point;
}

// A CMR base names its antenna by number; the others by name, which after
// a leading 'j' or 's' is padded to its full width.
const AntennaCatalogRow* FindAntenna(const IAntennaCatalog& catalog,
                                     const base_position_text::ReferenceText& text) {
  const AntennaCatalogRow* row = nullptr;
  if (text.baseType == 'C' && !text.antenna.empty()) {
    const std::int64_t number = reply_text::LeadingNumber(text.antenna);
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max())
      row = catalog.FindByNumber(static_cast<std::int32_t>(number));
  } else {
    std::wstring name = platform::Utf8ToWide(text.antenna);
    if (!name.empty() && (name[0] == L'j' || name[0] == L's'))
      name = base_position_text::PadOrCutToWidth(std::wstring_view(name).substr(1), kAntennaNameWidth);
    row = catalog.FindByName(CVrnStringW(name));
  }
  return row != nullptr ? row : catalog.FindByName(CVrnStringW(IAntennaCatalog::kUnknownAntenna));
}

}  // namespace

// ---- The text buffer ------------------------------------------------------------------

void TwoSlotTextBuffer::put(std::string_view bytes) {
  everPut = true;
  index = 1 - index;
  std::vector<char>& slot = slots[index];
  slot.assign(bytes.begin(), bytes.end());
  slot.push_back('\0');
}

std::optional<std::string_view> TwoSlotTextBuffer::current() const {
  const std::vector<char>& slot = slots[index];
  if (!everPut || slot.empty()) return std::nullopt;
  return std::string_view(slot.data(), slot.size() - 1);
}

// ---- The listener -----------------------------------------------------------------------

CIgsBaseListener::CIgsBaseListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CIgsBaseListener::~CIgsBaseListener() = default;

bool CIgsBaseListener::handle(CMessageBase* message) {
  if (message == nullptr) return false;
  if (const auto* rp = MessageAs<CKVLMessage_RP>(message)) {
    {
      std::scoped_lock guard(lock);
      referenceText.put(rp->getText().str());
    }
    post(AppMessage(5026), context, 0);
    return true;
  }
  if (message->id() != reply_text::kTextReply) return false;
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (std::string_view(reply->getTag().c_str(), reply->getTag().GetLength()) != "ROVER_IGS_BASE")
    return false;
  std::wstring body =
      reply_text::Trimmed(std::wstring_view(reply->getText().c_str(), reply->getText().GetLength()));
  {
    std::scoped_lock guard(lock);
    baseClassText = std::move(body);
  }
  post(AppMessage(5024), context, 0);
  return true;
}

std::wstring CIgsBaseListener::GetBaseClassText() {
  std::scoped_lock guard(lock);
  return baseClassText;
}

void CIgsBaseListener::setAntennaCatalog(std::shared_ptr<const IAntennaCatalog> newCatalog) {
  std::scoped_lock guard(lock);
  catalog = std::move(newCatalog);
}

bool CIgsBaseListener::ReadBasePosition(ReceivedBasePosition& record) {
  std::scoped_lock guard(lock);
  const std::optional<std::string_view> text = referenceText.current();
  if (!text) return false;
  base_position_text::ReferenceText fields;
  if (!base_position_text::ReadReferenceText(*text, fields)) return false;

  if (!catalog) catalog = std::make_shared<CFileAntennaCatalog>(CFileAntennaCatalog::DefaultPath());
  const IAntennaCatalog& antennas = *catalog;
  const AntennaCatalogRow* row = FindAntenna(antennas, fields);

  ReceivedBasePosition read;
  read.baseType = BaseTypeCode(fields.baseType);
  read.baseIdentifier = fields.baseIdentifier;
  read.lastNumber = fields.lastNumber;
  if (row != nullptr) read.antenna = std::shared_ptr<const AntennaCatalogRow>(catalog, row);

  double h = fields.height;
  double m = fields.measuredHeight;
  // Bases of type A and T give the point under the antenna, all others the one over it.
  if (fields.baseType == 'A' || fields.baseType == 'T') {
    const bool converts = row != nullptr && antennas.NeedsHeightConversion(*row);
    if (converts) h = antennas.ConvertHeight(*row, h);
    read.lowerPoint = PointAt(fields.latitude, fields.longitude, h);
    read.upperPoint = read.lowerPoint;
    if (row != nullptr) {
      if (converts) m = antennas.ConvertHeight(*row, m);
      antennas.DeriveUpperPoint(*row, read.lowerPoint, read.upperPoint);
      read.upperPoint.height += antennas.VerticalOffset(*row);
    }
  } else {
    read.upperPoint = PointAt(fields.latitude, fields.longitude, fields.height);
    read.lowerPoint = read.upperPoint;
    if (row != nullptr) {
      antennas.DeriveLowerPoint(*row, read.upperPoint, read.lowerPoint);
      read.lowerPoint.height -= antennas.VerticalOffset(*row);
    }
  }
  read.reducedPoint = read.lowerPoint;
  if (fields.heightKind == 'V') read.reducedPoint.height = h - m;
  record = std::move(read);
  return true;
}

CIgsBaseListener* CreateIgsBaseListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context) {
  return CreateListenerObject<CIgsBaseListener>(std::move(sink), context);
}
