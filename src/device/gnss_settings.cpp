/*
 * Copies GNSS settings, including polymorphic clones placed in the utility library's heap, while
 * each antenna record keeps its own first word.
 */
#include "device/gnss_settings.h"

#include <new>

#include "platform/memory.h"

AntennaRecord::AntennaRecord(const AntennaRecord& other) { CopyFrom(other); }

AntennaRecord& AntennaRecord::operator=(const AntennaRecord& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

AntennaRecord::~AntennaRecord() = default;

// word0 is left out: assigning a record with word0 7 to one with 3 leaves 3, and a
// copy-constructed record has 0. A new field must be added here to be copied.
void AntennaRecord::CopyFrom(const AntennaRecord& other) {
  word1 = other.word1;
  word2 = other.word2;
  word3 = other.word3;
  word4 = other.word4;
  name = other.name;
  kind = other.kind;
  height = other.height;
  value = other.value;
  text = other.text;
  adjustHeight = other.adjustHeight;
  useReferenceAsArp = other.useReferenceAsArp;
}

FileLoggingSettings::~FileLoggingSettings() = default;

ButtonSettings::~ButtonSettings() = default;

GnssSettingsSetPart::~GnssSettingsSetPart() = default;

GnssSettingsBase::~GnssSettingsBase() = default;

GnssSettings::GnssSettings() : links(5, ListEntry{}) {}

GnssSettings::~GnssSettings() = default;

GnssSettingsBase* GnssSettings::Clone() const {
  void* block = vrnutils::BlockAlloc(sizeof(GnssSettings));
  if (!block) return nullptr;
  try {
    return new (block) GnssSettings(*this);
  } catch (...) {
    // Copying strings and vectors can throw, and placement new does not give the block back.
    vrnutils::BlockFree(block);
    throw;
  }
}

GnssSettings::ReceiverPart* GnssSettings::GetReceiverPart() { return &receiver; }

GnssSettings::SecondPart* GnssSettings::GetSecondPart() { return &base; }
