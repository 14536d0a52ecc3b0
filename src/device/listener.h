#pragma once

#include <memory>

#include "device/message_base.h"
#include "platform/export.h"
#include "runtime/event_sink.h"

// The base of every listener that a listener list holds. Lists hand it each
// message they are notified of and, when they remove it, delete it unless it
// answers false to deleteOnRemove. Listeners are held by identity, so they
// are not copied.
class SONDREL_API CRTListener {
 public:
  CRTListener();
  virtual ~CRTListener();
  CRTListener(const CRTListener&) = delete;
  CRTListener& operator=(const CRTListener&) = delete;

  // True when the message was for this listener; lists ignore the result.
  // The base takes nothing.
  virtual bool handle(CMessageBase* message);
  // Whether a list that removes this listener deletes it; true in the base.
  virtual bool deleteOnRemove();

  // A copy, so the sink lives as long as the caller holds it.
  std::shared_ptr<vrn::msgs::IEventSink> getSink() const;

 protected:
  explicit CRTListener(std::shared_ptr<vrn::msgs::IEventSink> sink);

  std::shared_ptr<vrn::msgs::IEventSink> sink;
};
