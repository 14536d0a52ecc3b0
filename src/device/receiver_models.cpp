/*
 * Answers lookups over one fixed table of receiver models, by code or by text, and turns a model
 * text into a kind and code pair. ByCode and ByText both scan the table from the top and return a
 * pointer into it, so a result stays valid for the life of the program and is not the caller's to
 * free. ModelCodeFromName builds on ByText and folds "no such row" and "the unknown row" into the
 * same answer.
 */
#include "device/receiver_models.h"

#include <algorithm>
#include <iterator>

namespace receiver_models {
namespace {

// Both lookups stop at the first match, so codes and texts must stay unique. Codes have gaps (no
// 2, nothing from 1041 to 3000), so a code is not an index. The name must not be null, because
// ByText compares it unchecked.
constexpr ReceiverModelRow kRows[] = {
    {0, "ModelUnknown", nullptr, false},
    {1, "Legacy", nullptr, true},
    {3, "HalvexGenericNew", nullptr, false},
    {1001, "GNSSmodel_1001", nullptr, true},
    {1002, "GNSSmodel_1002", nullptr, true},
    {1003, "GNSSmodel_1003", nullptr, true},
    {1004, "GNSSmodel_1004", nullptr, true},
    {1005, "GNSSmodel_1005", nullptr, true},
    {1006, "GNSSmodel_1006", nullptr, true},
    {1007, "GNSSmodel_1007", nullptr, true},
    {1008, "GNSSmodel_1008", nullptr, true},
    {kNorvo, "NORVO", nullptr, true},
    {1010, "GNSSmodel_1010", nullptr, true},
    {1011, "GNSSmodel_1011", nullptr, true},
    {kNorvoPro, "GNSSmodel_1012", "Norvo Pro", true},
    {1013, "GNSSmodel_1013", nullptr, true},
    {kSeltraR, "GNSSmodel_1014", "Seltra-R", true},
    {kSeltraHp, "GNSSmodel_1015", "Seltra HP", true},
    {1016, "GNSSmodel_1016", nullptr, false},
    {1017, "GNSSmodel_1017", nullptr, false},
    {1018, "GNSSmodel_1018", nullptr, false},
    {1019, "GNSSmodel_1019", nullptr, false},
    {1020, "GNSSmodel_1020", nullptr, false},
    {1021, "GNSSmodel_1021", nullptr, false},
    {kNmea, "NMEA", nullptr, true},
    {1023, "GNSSmodel_1023", nullptr, true},
    {1024, "GNSSmodel_1024", nullptr, true},
    {1025, "GNSSmodel_1025", nullptr, false},
    {1026, "GNSSmodel_1026", nullptr, false},
    {1027, "GNSSmodel_1027", nullptr, false},
    {1028, "GNSSmodel_1028", nullptr, false},
    {1029, "GNSSmodel_1029", nullptr, false},
    {1030, "GNSSmodel_1030", nullptr, false},
    {1031, "GNSSmodel_1031", nullptr, false},
    {1032, "GNSSmodel_1032", nullptr, false},
    {1033, "GNSSmodel_1033", nullptr, false},
    {1034, "GNSSmodel_1034", nullptr, false},
    {1035, "GNSSmodel_1035", nullptr, false},
    {1036, "GNSSmodel_1036", nullptr, false},
    {1037, "GNSSmodel_1037", nullptr, false},
    {1038, "GNSSmodel_1038", nullptr, false},
    {1039, "GNSSmodel_1039", nullptr, false},
    {1040, "GNSSmodel_1040", nullptr, false},
    {3001, "SimulationLegacy", nullptr, true},
};

}  // namespace

std::span<const ReceiverModelRow> Rows() { return kRows; }

const ReceiverModelRow* ByCode(std::int32_t code) {
  const auto found = std::find_if(std::begin(kRows), std::end(kRows),
                                  [code](const ReceiverModelRow& row) { return row.code == code; });
  return found == std::end(kRows) ? nullptr : &*found;
}

const ReceiverModelRow* ByText(std::string_view text) {
  // The comparison is exact, case included. The null test must come first, since a string view
  // cannot be compared with a null pointer.
  const auto found = std::find_if(std::begin(kRows), std::end(kRows), [text](const ReceiverModelRow& row) {
    return text == row.name || (row.receiverText != nullptr && text == row.receiverText);
  });
  return found == std::end(kRows) ? nullptr : &*found;
}

void ModelCodeFromName(std::string_view text, std::uint32_t& kind, std::uint32_t& code) {
  const ReceiverModelRow* row = ByText(text);
  // "ModelUnknown" does find a row, but its code is 0, so it gives kind 0 like an unlisted text;
  // "GNSSmodel_1012" gives kind 1 and code 1012.
  const bool known = row != nullptr && row->code != kUnknown;
  kind = known ? kKnownModelKind : 0;
  code = known ? static_cast<std::uint32_t>(row->code) : 0;
}

}  // namespace receiver_models
