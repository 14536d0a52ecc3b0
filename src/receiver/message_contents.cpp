/*
 * Tries each group's maker in turn with the same id and returns the first message made, skipping
 * the later makers.
 */
#include "receiver/message_contents.h"

std::unique_ptr<CKVLMessage> CreateDecodedMessage(std::int32_t numericId) {
  using Maker = std::unique_ptr<CKVLMessage> (*)(std::int32_t);
  for (Maker make : {&CreatePositionMessage, &CreateSatelliteMessage, &CreateDataMessage,
                     &CreateMachineMessage, &CreateLinkMessage}) {
    if (auto message = make(numericId)) return message;
  }
  return nullptr;
}
