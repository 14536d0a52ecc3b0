#include "device/receiver_command.h"

CReceiverCommand::CReceiverCommand() : CReceiverCommand(-1) {}

CReceiverCommand::CReceiverCommand(std::int32_t id) : CReceiverCommand(id, 0, 0) {}

CReceiverCommand::CReceiverCommand(std::int32_t id, std::int32_t a) : CReceiverCommand(id, a, 0) {}

CReceiverCommand::CReceiverCommand(std::int32_t id, std::int32_t a, std::int32_t b)
    : id(id), intArg(a), arg4(b), unique(false), alwaysQueue(false) {}

CReceiverCommand::CReceiverCommand(std::int32_t id, std::int32_t a, std::int32_t b, const CVrnStringA& t)
    : CReceiverCommand(id, a, b) {
  text = t;
}

CReceiverCommand::CReceiverCommand(std::int32_t id, const CVrnStringA& t) : CReceiverCommand(id, 0, 0, t) {}

CReceiverCommand::CReceiverCommand(std::int32_t id, const CVrnStringA& t, std::int32_t a)
    : CReceiverCommand(id, a, 0, t) {}

CReceiverCommand::CReceiverCommand(std::int32_t id, const CVrnStringA& t, const CVrnStringA& t2,
                                   std::int32_t a)
    : CReceiverCommand(id, a, 0, t) {
  text2 = t2;
}

std::int32_t CReceiverCommand::GetId() const { return id; }
CVrnStringA CReceiverCommand::GetText() const { return text; }
CVrnStringA CReceiverCommand::GetText2() const { return text2; }
std::int32_t CReceiverCommand::GetIntArg() const { return intArg; }
std::int32_t CReceiverCommand::getArg4() const { return arg4; }
void* CReceiverCommand::GetValueArg() const { return value.get(); }
bool CReceiverCommand::IsUnique() const { return unique; }
bool CReceiverCommand::IsAlwaysQueued() const { return alwaysQueue; }

bool CReceiverCommand::operator==(const CReceiverCommand& other) const {
  if (id != other.id) return false;
  if (text.str() != other.text.str()) return false;
  if (text2.str() != other.text2.str()) return false;
  if (intArg != other.intArg) return false;
  if (arg4 != other.arg4) return false;
  if (unique != other.unique) return false;
  return alwaysQueue == other.alwaysQueue;
}
