// The message sets of the periodic output: what the current port gets, and
// the statistics part that the raw-data logging shares.
#include "platform/app_settings.h"
#include "platform/format.h"
#include "receiver/kvl_receiver.h"

namespace {

// The controller model whose statistics come every 0.1 s; others every 0.2 s.
constexpr int kFastStatisticsController = 11;

}  // namespace

CVrnStringA CKVLReceiver::BuildPeriodicMessageSet() {
  const std::int32_t model = ReceiverModelCode();
  const int type = GetDeviceType();
  std::string set = "kvl/{DP,SP,DL,CT,UO:{1,10},PI:{1,5}";
  set += ",SI:" + platform::Format("{1,%.2lf,0,0x23}", 10.0);
  set += model == 1036 ? ",XS" : ",SS:{1,10.00,0,0x23}";
  const bool gnssReceiver = type == device_types::kGnssReceiver || type == device_types::kSecondGnssReceiver;
  if ((model == 1035 || model == 1036) && gnssReceiver) set += ",ME,DN,Dn,RR";
  if (model == 1038 && type == device_types::kGnssReceiver) set += ",MV";
  set += "," + BuildStatisticsMessageList().str();
  if (IsAltMode()) set += ",ND";
  set += "}";
  return CVrnStringA(std::move(set));
}

CVrnStringA CKVLReceiver::BuildStatisticsMessageList() {
  if (caps.periodsAllowed == 0) return CVrnStringA("GT,PG,SG");
  // Held in single precision, as the receiver's own tables are.
  const float period = vrnutils::GetControllerModelCode() == kFastStatisticsController ? 0.1f : 0.2f;
  const double p = period;
  return CVrnStringA(platform::Format("GT:%.2lf,PG:%.2lf,SG:%.2lf,LC:%.2lf", p, p, p, p));
}
