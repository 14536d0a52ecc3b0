#pragma once

#include "platform/export.h"
#include "receiver/kvl_receiver.h"

// The driver of receivers mounted on construction machines (device type
// 11). It speaks as the GNSS receiver driver does; its own framing,
// connection test, data logs and router bindings come with the
// machine-control feature.
class SONDREL_API CTorvelReceiver : public CKVLReceiver {
 public:
  CTorvelReceiver();
  ~CTorvelReceiver() override;
};
