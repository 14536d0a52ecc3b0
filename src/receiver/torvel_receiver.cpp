#include "receiver/torvel_receiver.h"

CTorvelReceiver::CTorvelReceiver() = default;

CTorvelReceiver::~CTorvelReceiver() = default;
