#include "device/receiver_driver.h"

IReceiverDeviceSink::~IReceiverDeviceSink() = default;

IStationDeviceSink::~IStationDeviceSink() = default;

INmeaDeviceSink::~INmeaDeviceSink() = default;

IReceiverMessageHandler::~IReceiverMessageHandler() = default;

CReceiverDriver::CReceiverDriver() = default;

CReceiverDriver::~CReceiverDriver() = default;
