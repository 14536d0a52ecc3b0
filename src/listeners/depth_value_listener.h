#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "device/listener.h"
#include "platform/export.h"

// Turns a depth with an alternate value and a unit into one depth. The
// application supplies it.
class SONDREL_API IDepthResolver {
 public:
  virtual ~IDepthResolver();
  // Non-zero once `resolved` holds the depth. unit: 3 inches, any other
  // centimetres.
  virtual std::int32_t resolve(double& resolved, double depth, double alternate, std::int32_t unit) = 0;
};

// Where the depth sounder leaves each depth it reads for the application.
// Each new depth is stamped with the tick and posted as WM_APP+5223 (wParam
// the whole depth clamped to 0..0xFFFFFFFF, 0 for a depth pair; lParam the
// stamp), with the lock held. A depth is handed out while (now - stamp),
// unsigned 32-bit, is at most the validity; the first get past it drops the
// value, and gets fail until the next depth. A depth pair is handed out only
// once a resolver resolved it.
class SONDREL_API CDepthValueListener : public CRTListener {
 public:
  static constexpr std::uint32_t kDefaultValidityMs = 1000;

  explicit CDepthValueListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CDepthValueListener() override;

  // Takes every message and keeps nothing of it.
  bool handle(CMessageBase* message) override;

  // 709.
  bool setValidity(std::uint32_t validityMs);
  // 710. A depth that is not finite is refused: false, nothing changes.
  bool setDepth(double depth);
  // 711. Pending until resolved; a depth that is not finite is refused.
  bool setDepthPair(double depth, double alternate, std::int32_t unit);
  // 765. A pending pair asks the resolver (called with the lock held); a
  // null resolver resolves nothing.
  bool getDepth(double& depth, IDepthResolver* resolver);
  // 766. A pending pair fails.
  bool getResolvedDepth(double& depth);
  // 768.
  bool getStamp(std::uint32_t& stamp);

  // What wParam carries for a depth.
  static std::uint32_t DepthWord(double depth);

 private:
  struct Held {
    double depth = 0;
    bool pair = false;
    double alternate = 0;
    std::int32_t unit = 0;
    bool pending = false;
    double resolved = 0;
  };

  // The held value while it is fresh; drops a stale one. Lock held.
  Held* freshValue();

  std::recursive_mutex lock;
  std::optional<Held> held;
  std::uint32_t stamp = 0;
  std::uint32_t validity = kDefaultValidityMs;
};

// 194. Null when it cannot be made.
SONDREL_API CDepthValueListener* CreateDepthValueListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
