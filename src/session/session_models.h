#pragma once

#include <cstdint>

#include "platform/export.h"

class IReceiverModel;

// How the GNSS session reaches the receiver models, which the device API
// above it owns: the library installs the device API's models at load, tests
// their own. Without one installed no model exists.
namespace vrn::comm {

class SONDREL_API ISessionModels {
 public:
  virtual ~ISessionModels();
  // The receiver model of the index (1 the second receiver, any other the
  // current one), made when missing.
  virtual IReceiverModel* GetCurrentReceiver(std::uint32_t index) = 0;
  // Whether that model exists, without making it.
  virtual bool IsReceiverCreated(std::uint32_t index) = 0;
};

// Installs the models (null removes them). The caller keeps them alive
// until it removes them.
SONDREL_API void SetSessionModels(ISessionModels* models);
SONDREL_API ISessionModels* GetSessionModels();

}  // namespace vrn::comm
