/*
 * Holds the newest sounder depth for a limited time and hands it out on request. A setter stamps
 * and stores the value, then posts a notice; a getter goes through freshValue, which discards a
 * value that has grown too old. A depth pair stays pending until getDepth is given a resolver that
 * settles it. The value, its stamp and the validity share one recursive lock.
 */
#include "listeners/depth_value_listener.h"

#include <cmath>
#include <limits>
#include <utility>

#include "device/app_messages.h"
#include "platform/clock.h"

namespace {

constexpr std::uint32_t kDepthEvent = 5223;

}  // namespace

IDepthResolver::~IDepthResolver() = default;

CDepthValueListener::CDepthValueListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)) {}

CDepthValueListener::~CDepthValueListener() = default;

bool CDepthValueListener::handle(CMessageBase*) { return true; }

std::uint32_t CDepthValueListener::DepthWord(double depth) {
  // A depth above the transducer is negative: it posts 0, not a wrapped word.
  constexpr double kTop = std::numeric_limits<std::uint32_t>::max();
  // Written as a negation so that NaN also gives 0.
  if (!(depth > 0)) return 0;
  // Casting a double beyond the 32-bit range is undefined, so it is clamped first; below that the
  // cast drops the fraction, 12.9 giving 12.
  if (depth >= kTop) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(depth);
}

bool CDepthValueListener::setValidity(std::uint32_t validityMs) {
  std::scoped_lock guard(lock);
  validity = validityMs;
  return true;
}

bool CDepthValueListener::setDepth(double depth) {
  if (!std::isfinite(depth)) return false;
  std::scoped_lock guard(lock);
  stamp = platform::GetTickCount();
  held = Held{.depth = depth, .resolved = depth};
  post(AppMessage(kDepthEvent), DepthWord(depth), stamp);
  return true;
}

bool CDepthValueListener::setDepthPair(double depth, double alternate, std::int32_t unit) {
  if (!std::isfinite(depth)) return false;
  std::scoped_lock guard(lock);
  stamp = platform::GetTickCount();
  held = Held{
      .depth = depth, .pair = true, .alternate = alternate, .unit = unit, .pending = true, .resolved = depth};
  // No depth is settled yet, so the word is 0 and the application has to ask through getDepth.
  post(AppMessage(kDepthEvent), 0, stamp);
  return true;
}

CDepthValueListener::Held* CDepthValueListener::freshValue() {
  if (!held) return nullptr;
  // Unsigned subtraction survives the tick counter's wrap: stamp 0xFFFFFF00 and now 0x00000100
  // give 512 ms, still fresh at the default validity.
  if (static_cast<std::uint32_t>(platform::GetTickCount() - stamp) > validity) {
    held.reset();
    return nullptr;
  }
  return &*held;
}

bool CDepthValueListener::getDepth(double& depth, IDepthResolver* resolver) {
  std::scoped_lock guard(lock);
  Held* value = freshValue();
  if (value == nullptr) return false;
  // A successful resolve is remembered in the held value, so later gets return it without asking a
  // resolver again. On failure the pair stays pending and the caller's depth is left alone.
  if (value->pending && resolver != nullptr &&
      resolver->resolve(value->resolved, value->depth, value->alternate, value->unit) != 0)
    value->pending = false;
  if (value->pending) return false;
  depth = value->resolved;
  return true;
}

bool CDepthValueListener::getResolvedDepth(double& depth) {
  std::scoped_lock guard(lock);
  const Held* value = freshValue();
  if (value == nullptr || value->pending) return false;
  depth = value->resolved;
  return true;
}

bool CDepthValueListener::getStamp(std::uint32_t& out) {
  std::scoped_lock guard(lock);
  // The stamp outlives the value: it is still returned after the depth expired, and is 0 before
  // the first one.
  out = stamp;
  return true;
}

CDepthValueListener* CreateDepthValueListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CDepthValueListener>(std::move(sink));
}
