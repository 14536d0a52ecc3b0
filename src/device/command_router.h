#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "device/receiver_command.h"
#include "device/receiver_operations.h"
#include "platform/export.h"

// Maps a command identifier to the receiver driver operation that executes
// it. The driver hands every command it takes from its queue to Execute.
// Three tables can be loaded, one per router mode: the full one, the
// daisy-chain one (two receiver ports joined as a pass-through) and the
// file-transfer one; the last two accept and ignore all but a short list.
class SONDREL_API CCommCmdRouter {
 public:
  // Identifiers run from 0 to kCommandCount - 1; every loaded table has this many slots.
  static constexpr std::int32_t kCommandCount = 404;

  enum Mode : std::int32_t { kFullMode = 0, kDaisyChainMode = 1, kTransferMode = 2 };

  using Slot = std::function<bool(const CReceiverCommand&)>;
  using Handler = bool (*)(CCommCmdRouter* router, const CReceiverCommand& command);
  struct Row {
    std::int32_t id;
    Handler handler;
  };

  // The device is not owned; the table stays empty until a load.
  explicit CCommCmdRouter(IReceiverOperations* device);
  virtual ~CCommCmdRouter();
  CCommCmdRouter(const CCommCmdRouter&) = delete;
  CCommCmdRouter& operator=(const CCommCmdRouter&) = delete;

  // The handler's result (false ends the device loop); true without effect
  // for an empty slot or an identifier outside the table.
  virtual bool Execute(const CReceiverCommand& command);
  virtual void InitCommandTable();
  virtual void InitTransferCommandTable();
  virtual void InitDaisyChainCommandTable();

  // Loads the table of a router mode; false, loading nothing, for any other value.
  bool LoadModeTable(std::int32_t mode);

  IReceiverOperations& Device() const { return *device; }
  // Whether the slot of id holds a handler (false outside the table).
  bool IsBound(std::int32_t id) const;
  std::size_t SlotCount() const { return table.size(); }

 protected:
  // Empties every slot of a 404-slot table, then binds the rows.
  void Load(std::span<const Row> rows);
  // Replaces one slot; a derived router binds its own handlers after a load.
  void Bind(std::int32_t id, Handler handler);

 private:
  std::vector<Slot> table;
  IReceiverOperations* device;
};
