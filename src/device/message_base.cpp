#include "device/message_base.h"

CMessageBase::CMessageBase() : valid(false) {}

std::int32_t CMessageBase::subId() const { return -1; }

bool CMessageBase::isValid() const { return valid; }

CMessageBase::~CMessageBase() = default;

void CMessageBase::decode(const unsigned char*) {}

IDeviceSink::~IDeviceSink() = default;
