#pragma once

#include <cstdint>
#include <memory>

#include "receiver/messages.h"

// The message classes that decode their fields, by group; each maker gives
// the class of an id of its group, or null for an id that is not its own.
std::unique_ptr<CKVLMessage> CreatePositionMessage(std::int32_t numericId);
std::unique_ptr<CKVLMessage> CreateSatelliteMessage(std::int32_t numericId);
std::unique_ptr<CKVLMessage> CreateDataMessage(std::int32_t numericId);
std::unique_ptr<CKVLMessage> CreateMachineMessage(std::int32_t numericId);
std::unique_ptr<CKVLMessage> CreateLinkMessage(std::int32_t numericId);

// The first group that claims the id; null when none does.
std::unique_ptr<CKVLMessage> CreateDecodedMessage(std::int32_t numericId);
