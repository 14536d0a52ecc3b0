#include "device/listener.h"

#include <utility>

CRTListener::CRTListener() = default;

CRTListener::CRTListener(std::shared_ptr<vrn::msgs::IEventSink> sink) : sink(std::move(sink)) {}

CRTListener::~CRTListener() = default;

bool CRTListener::handle(CMessageBase*) { return false; }

bool CRTListener::deleteOnRemove() { return true; }

std::shared_ptr<vrn::msgs::IEventSink> CRTListener::getSink() const { return sink; }
