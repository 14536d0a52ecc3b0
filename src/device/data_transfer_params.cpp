#include "device/data_transfer_params.h"

DataTransferParams::~DataTransferParams() = default;
