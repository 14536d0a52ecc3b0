#include "device/command_payloads.h"

#include "device/gnss_settings.h"

template <typename T>
HeldRecord<T>::HeldRecord() : record(std::make_unique<T>()) {}

template <typename T>
HeldRecord<T>::HeldRecord(const HeldRecord& other) : record(std::make_unique<T>(*other.record)) {}

template <typename T>
HeldRecord<T>& HeldRecord<T>::operator=(const HeldRecord& other) {
  *record = *other.record;
  return *this;
}

// A defaulted destructor would count as inline and stay hidden in the library.
template <typename T>
HeldRecord<T>::~HeldRecord() {}

template class HeldRecord<AntennaRecord>;
template class HeldRecord<FlarixSensorSettings>;

DaisyPortSettings::~DaisyPortSettings() = default;
PppSeedPosition::~PppSeedPosition() = default;
LbandServiceSettings::~LbandServiceSettings() = default;
ReceiverPortSetup::~ReceiverPortSetup() = default;
WlanSettings::~WlanSettings() = default;
FlarixSitePosition::~FlarixSitePosition() = default;
FlarixTransmitterSetup::~FlarixTransmitterSetup() = default;
NtripServerSettings::~NtripServerSettings() = default;
SessionSchedule::~SessionSchedule() = default;
EventInputSettings::~EventInputSettings() = default;
PpsOutputSettings::~PpsOutputSettings() = default;
NmeaOutputSettings::~NmeaOutputSettings() = default;
LogEventRecord::~LogEventRecord() = default;
FirmwareUpdateRequest::~FirmwareUpdateRequest() = default;
