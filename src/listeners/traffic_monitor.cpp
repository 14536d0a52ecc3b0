/*
 * Records a port's traffic as masked, escaped text and tells the application about each block.
 * Both directions meet in onData, which stores the text under lock_ and then posts under
 * postLock_. The readers and clear share lock_ with it, so they see whole blocks only.
 */
#include "listeners/traffic_monitor.h"

#include <new>
#include <utility>

#include "device/app_messages.h"
#include "ports/traffic_log.h"

namespace {
constexpr std::uint32_t kTrafficMessageOffset = 5248;
}

CommTrafficMonitor::CommTrafficMonitor(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t wParamValue,
                                       bool active)
    : CRTListener(std::move(sink)), wParamValue_(wParamValue), active_(active) {}

CommTrafficMonitor* CommTrafficMonitor::create(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                               std::uint32_t wParamValue, bool active) {
  return new (std::nothrow) CommTrafficMonitor(std::move(sink), wParamValue, active);
}

CommTrafficMonitor::~CommTrafficMonitor() = default;

void CommTrafficMonitor::onDataSent(const unsigned char* data, unsigned int size) {
  onData(true, data, size);
}

void CommTrafficMonitor::onDataReceived(const unsigned char* data, unsigned int size) {
  onData(false, data, size);
}

void CommTrafficMonitor::onData(bool sent, const unsigned char* data, unsigned int size) {
  // A null block counts as empty but still goes on to be stored and announced.
  if (data == nullptr) size = 0;
  {
    std::scoped_lock guard(lock_);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // Masks a copy, so the port's own bytes stay as they are. The mask object serves both
    // directions and is therefore used under lock_.
    secrets_.mask(sent, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    std::string text =
        vrn::comm::vrn_ports::EscapeTraffic(reinterpret_cast<const unsigned char*>(bytes.data()), size);
    // Kept equal to the summed lengths of texts_, which getText relies on to reserve once.
    total_ += text.size();
    texts_.push_back(std::move(text));
  }
  // Posted after the text is stored and lock_ is released, so a reader that reacts to the event
  // finds the block.
  std::scoped_lock guard(postLock_);
  post(AppMessage(kTrafficMessageOffset), wParamValue_, 0);
}

void CommTrafficMonitor::getText(std::string& out) const {
  std::scoped_lock guard(lock_);
  out.clear();
  out.reserve(total_);
  for (const std::string& text : texts_) out += text;
}

void CommTrafficMonitor::getLastText(std::string& out) const {
  std::scoped_lock guard(lock_);
  out = texts_.empty() ? std::string() : texts_.back();
}

void CommTrafficMonitor::clear() {
  std::scoped_lock guard(lock_);
  texts_.clear();
  total_ = 0;
}

bool CommTrafficMonitor::isActive() const { return active_; }

std::size_t CommTrafficMonitor::totalLength() const {
  std::scoped_lock guard(lock_);
  return total_;
}

bool CommTrafficMonitor::handle(CMessageBase* /*message*/) { return false; }
