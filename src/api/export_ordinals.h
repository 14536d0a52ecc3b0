#pragma once

#include <cstddef>
#include <string_view>

// The library's exports by ordinal number. A Linux library exports by name
// only, so the numbers the application's interface was defined with are kept
// here as data: each row gives an ordinal and the name exported for it (the
// C++ name of a function, or the C name of a message identifier). The nine
// ordinals without name or effect (638, 816, 836, 837, 843, 849, 894, 940,
// 946) are left out: there is nothing to look up under them.
namespace export_ordinals {

struct ExportRow {
  int ordinal;
  std::string_view name;
};

// The exported message identifiers, in the order of their values.
inline constexpr ExportRow kMessageIdentifiers[] = {
    {363, "WM_APP_5001"}, {362, "WM_APP_5002"}, {459, "WM_APP_5003"}, {484, "WM_APP_5004"},
    {388, "WM_APP_5005"}, {409, "WM_APP_5006"}, {492, "WM_APP_5007"}, {496, "WM_APP_5008"},
    {449, "WM_APP_5010"}, {446, "WM_APP_5011"}, {447, "WM_APP_5012"}, {412, "WM_APP_5013"},
    {450, "WM_APP_5014"}, {456, "WM_APP_5015"}, {454, "WM_APP_5016"}, {421, "WM_APP_5017"},
    {490, "WM_APP_5018"}, {435, "WM_APP_5019"}, {390, "WM_APP_5020"}, {461, "WM_APP_5021"},
    {365, "WM_APP_5022"}, {430, "WM_APP_5023"}, {462, "WM_APP_5024"}, {379, "WM_APP_5025"},
    {463, "WM_APP_5026"}, {389, "WM_APP_5027"}, {392, "WM_APP_5028"}, {479, "WM_APP_5029"},
    {366, "WM_APP_5031"}, {474, "WM_APP_5032"}, {477, "WM_APP_5033"}, {476, "WM_APP_5034"},
    {481, "WM_APP_5035"}, {480, "WM_APP_5036"}, {475, "WM_APP_5037"}, {473, "WM_APP_5038"},
    {478, "WM_APP_5039"}, {382, "WM_APP_5040"}, {381, "WM_APP_5041"}, {380, "WM_APP_5042"},
    {383, "WM_APP_5043"}, {436, "WM_APP_5044"}, {451, "WM_APP_5045"}, {452, "WM_APP_5046"},
    {460, "WM_APP_5047"}, {420, "WM_APP_5048"}, {405, "WM_APP_5049"}, {424, "WM_APP_5050"},
    {422, "WM_APP_5051"}, {423, "WM_APP_5052"}, {397, "WM_APP_5053"}, {489, "WM_APP_5054"},
    {457, "WM_APP_5055"}, {468, "WM_APP_5056"}, {487, "WM_APP_5057"}, {374, "WM_APP_5058"},
    {375, "WM_APP_5059"}, {377, "WM_APP_5060"}, {369, "WM_APP_5061"}, {378, "WM_APP_5062"},
    {370, "WM_APP_5063"}, {371, "WM_APP_5064"}, {372, "WM_APP_5065"}, {373, "WM_APP_5066"},
    {467, "WM_APP_5067"}, {465, "WM_APP_5068"}, {471, "WM_APP_5069"}, {469, "WM_APP_5070"},
    {472, "WM_APP_5071"}, {470, "WM_APP_5072"}, {384, "WM_APP_5073"}, {385, "WM_APP_5074"},
    {386, "WM_APP_5075"}, {376, "WM_APP_5076"}, {483, "WM_APP_5078"}, {438, "WM_APP_5079"},
    {367, "WM_APP_5080"}, {445, "WM_APP_5081"}, {444, "WM_APP_5082"}, {391, "WM_APP_5083"},
    {408, "WM_APP_5084"}, {413, "WM_APP_5085"}, {416, "WM_APP_5086"}, {486, "WM_APP_5087"},
    {417, "WM_APP_5088"}, {464, "WM_APP_5089"}, {439, "WM_APP_5090"}, {433, "WM_APP_5091"},
    {434, "WM_APP_5092"}, {426, "WM_APP_5093"}, {491, "WM_APP_5094"}, {493, "WM_APP_5095"},
    {387, "WM_APP_5096"}, {453, "WM_APP_5097"}, {458, "WM_APP_5098"}, {410, "WM_APP_5099"},
    {411, "WM_APP_5100"}, {442, "WM_APP_5101"}, {443, "WM_APP_5102"}, {495, "WM_APP_5103"},
    {440, "WM_APP_5104"}, {431, "WM_APP_5105"}, {428, "WM_APP_5106"}, {466, "WM_APP_5107"},
    {432, "WM_APP_5108"}, {427, "WM_APP_5109"}, {494, "WM_APP_5110"}, {437, "WM_APP_5111"},
    {414, "WM_APP_5112"}, {441, "WM_APP_5113"}, {482, "WM_APP_5114"}, {404, "WM_APP_5115"},
    {368, "WM_APP_5116"}, {407, "WM_APP_5117"}, {406, "WM_APP_5118"}, {455, "WM_APP_5119"},
    {415, "WM_APP_5120"}, {485, "WM_APP_5121"}, {488, "WM_APP_5122"}, {402, "WM_APP_5123"},
    {403, "WM_APP_5124"}, {399, "WM_APP_5125"}, {400, "WM_APP_5126"}, {401, "WM_APP_5127"},
    {398, "WM_APP_5128"}, {419, "WM_APP_5129"}, {429, "WM_APP_5130"}, {448, "WM_APP_5131"},
    {360, "WM_APP_5132"}, {418, "WM_APP_5134"}, {394, "WM_APP_5135"}, {393, "WM_APP_5136"},
    {396, "WM_APP_5137"}, {395, "WM_APP_5138"}, {497, "WM_APP_5139"}, {425, "WM_APP_5140"},
    {542, "WM_APP_5141"}, {522, "WM_APP_5142"}, {565, "WM_APP_5143"}, {538, "WM_APP_5144"},
    {588, "WM_APP_5145"}, {589, "WM_APP_5146"}, {568, "WM_APP_5147"}, {567, "WM_APP_5148"},
    {590, "WM_APP_5149"}, {571, "WM_APP_5150"}, {570, "WM_APP_5151"}, {572, "WM_APP_5152"},
    {592, "WM_APP_5153"}, {566, "WM_APP_5154"}, {539, "WM_APP_5155"}, {540, "WM_APP_5156"},
    {569, "WM_APP_5157"}, {524, "WM_APP_5158"}, {587, "WM_APP_5159"}, {541, "WM_APP_5160"},
    {586, "WM_APP_5161"}, {573, "WM_APP_5162"}, {591, "WM_APP_5163"}, {521, "WM_APP_5164"},
    {525, "WM_APP_5165"}, {544, "WM_APP_5166"}, {593, "WM_APP_5167"}, {585, "WM_APP_5168"},
    {520, "WM_APP_5169"}, {553, "WM_APP_5170"}, {523, "WM_APP_5171"}, {526, "WM_APP_5172"},
    {527, "WM_APP_5173"}, {528, "WM_APP_5174"}, {579, "WM_APP_5175"}, {578, "WM_APP_5176"},
    {598, "WM_APP_5177"}, {597, "WM_APP_5178"}, {581, "WM_APP_5179"}, {577, "WM_APP_5180"},
    {580, "WM_APP_5181"}, {582, "WM_APP_5182"}, {574, "WM_APP_5184"}, {575, "WM_APP_5185"},
    {576, "WM_APP_5186"}, {583, "WM_APP_5187"}, {532, "WM_APP_5190"}, {531, "WM_APP_5191"},
    {530, "WM_APP_5192"}, {529, "WM_APP_5193"}, {537, "WM_APP_5194"}, {536, "WM_APP_5195"},
    {534, "WM_APP_5196"}, {533, "WM_APP_5197"}, {535, "WM_APP_5198"}, {548, "WM_APP_5199"},
    {549, "WM_APP_5200"}, {550, "WM_APP_5201"}, {552, "WM_APP_5202"}, {545, "WM_APP_5203"},
    {546, "WM_APP_5204"}, {547, "WM_APP_5205"}, {551, "WM_APP_5206"}, {564, "WM_APP_5207"},
    {562, "WM_APP_5208"}, {543, "WM_APP_5209"}, {584, "WM_APP_5210"}, {563, "WM_APP_5211"},
    {559, "WM_APP_5212"}, {560, "WM_APP_5213"}, {557, "WM_APP_5214"}, {558, "WM_APP_5215"},
    {554, "WM_APP_5216"}, {555, "WM_APP_5217"}, {556, "WM_APP_5218"}, {561, "WM_APP_5219"},
    {594, "WM_APP_5220"}, {596, "WM_APP_5221"}, {595, "WM_APP_5222"}, {364, "WM_APP_5223"},
    {361, "WM_APP_5224"}, {513, "WM_APP_5226"}, {498, "WM_APP_5227"}, {502, "WM_APP_5228"},
    {501, "WM_APP_5229"}, {519, "WM_APP_5230"}, {504, "WM_APP_5231"}, {503, "WM_APP_5232"},
    {508, "WM_APP_5233"}, {505, "WM_APP_5234"}, {509, "WM_APP_5235"}, {510, "WM_APP_5236"},
    {511, "WM_APP_5237"}, {515, "WM_APP_5238"}, {516, "WM_APP_5239"}, {514, "WM_APP_5240"},
    {500, "WM_APP_5241"}, {499, "WM_APP_5242"}, {518, "WM_APP_5243"}, {517, "WM_APP_5244"},
    {512, "WM_APP_5245"}, {506, "WM_APP_5246"}, {507, "WM_APP_5247"}, {599, "WM_APP_5248"},
};

// The exported device functions.
inline constexpr ExportRow kDeviceFunctions[] = {
    {939, "DevApi::Startup"},
    {945, "DevApi::Cleanup"},
    {772, "DevApi::GetCurrentReceiver"},
    {769, "DevApi::GetSecondReceiver"},
    {773, "DevApi::GetTotalStationModel"},
    {770, "DevApi::GetDeviceType8Model"},
    {771, "DevApi::GetActiveReceiver"},
    {828, "DevApi::IsReceiverCreated"},
    {826, "DevApi::IsSecondReceiverCreated"},
    {829, "DevApi::IsTotalStationModelCreated"},
    {827, "DevApi::IsDeviceType8ModelCreated"},
    {732, "DevApi::ReleaseReceivers"},
    {722, "DevApi::ConnectByDeviceType"},
    {902, "DevApi::RefreshActiveModelFlag"},
    {841, "DevApi::IsTotalStationActive"},
    {835, "DevApi::IsReceiverActive"},
    {339, "DevApi::GetReceiverObserverList"},
    {938, "DevApi::GetSolutionTypeName"},
    {834, "DevApi::IsFixedSolution"},
    {830, "DevApi::IsDifferentialSolution"},
    {177, "DevApi::ConfirmRawLoggingInterruption"},
    {689, "DevApi::SetPreferredBluetoothPort"},
    {344, "DevApi::GetPreferredBluetoothPort"},
    {690, "DevApi::SetStoredPort"},
    {345, "DevApi::GetStoredPort"},
    {271, "DevApi::GetBluetoothPortA"},
    {270, "DevApi::GetBluetoothPortB"},
    {272, "DevApi::GetBluetoothPort"},
    {263, "DevApi::GetFreeBluetoothPort"},
    {162, "DevApi::SetInternetPortKind"},
    {163, "DevApi::IsInternetPortKindSet"},
    {935, "CComDevice::WaitForWork"},
    // Wi-Fi device discovery.
    {10, "vrn::comm::CWiFi_QNBScanner_Available::CWiFi_QNBScanner_Available"},
    {11, "vrn::comm::CWiFi_Generic_Available::CWiFi_Generic_Available"},
    {12, "vrn::comm::CWiFi_Xandel_Available::CWiFi_Xandel_Available"},
    {13, "vrn::comm::CWiFi_Ipbc_Available::CWiFi_Ipbc_Available"},
    {108, "vrn::comm::CWiFi_QNBScanner_Available::~CWiFi_QNBScanner_Available"},
    {109, "vrn::comm::CWiFi_Generic_Available::~CWiFi_Generic_Available"},
    {110, "vrn::comm::CWiFi_Ipbc_Available::~CWiFi_Ipbc_Available"},
    {665, "vrn::comm::CWiFi_Generic_Available::Search"},
    {664, "vrn::comm::CWiFi_QNBScanner_Available::Search"},
    {699, "vrn::comm::CWiFi_Generic_Available::Start"},
    {698, "vrn::comm::CWiFi_QNBScanner_Available::Start"},
    {171, "vrn::comm::CWiFi_Generic_Available::Stop"},
    {170, "vrn::comm::CWiFi_QNBScanner_Available::Stop"},
    {275, "vrn::comm::CWiFi_Ipbc_Available::BuildRequest"},
    {274, "vrn::comm::CWiFi_Xandel_Available::BuildRequest"},
    {273, "vrn::comm::CWiFi_QNBScanner_Available::BuildRequest"},
    {174, "vrn::comm::CWiFi_Ipbc_Available::ParseReply"},
    {173, "vrn::comm::CWiFi_Xandel_Available::ParseReply"},
    {172, "vrn::comm::CWiFi_QNBScanner_Available::ParseReply"},
    {661, "vrn::comm::CWiFi_QNBScanner_Available::ResetParser"},
    {260, "vrn::comm::CWiFiDevicesAvailableBase::FindByName"},
    {866, "CReceiverCommand::GetId"},
    // What the library remembers of devices between runs.
    {796, "vrn::comm::vrn_ports::ReadPinCode"},
    {880, "vrn::comm::vrn_ports::WritePinCode"},
    {605, "vrn::comm::btm::BtDeviceInfoStore::Instance"},
    {284, "vrn::comm::btm::BtDeviceInfoStore::GetString"},
    {279, "vrn::comm::btm::BtDeviceInfoStore::GetInt"},
    {704, "vrn::comm::btm::BtDeviceInfoStore::SetString"},
    {703, "vrn::comm::btm::BtDeviceInfoStore::SetInt"},
    {261, "vrn::comm::btm::BtDeviceInfoStore::Flush"},
    {890, "vrn::comm::btm::GeoPointSet::GeoPointSet"},
    {820, "vrn::comm::btm::GeoPointSet::set"},
    {903, "vrn::comm::btm::GeoPointSet::update"},
    {774, "vrn::comm::btm::GetBluetoothDeviceTypeName"},
    {707, "vrn::comm::btm::DeviceTypeForStationKind"},
    {757, "vrn::comm::btm::GetBluetoothDisabledText"},
    {606, "vrn::comm::vrn_ports::LastDeviceStore::Instance"},
    {27, "vrn::comm::vrn_ports::LastDeviceStore::LastDeviceStore"},
    {760, "vrn::comm::vrn_ports::LastDeviceStore::GetConnectLastDevice"},
    {908, "vrn::comm::vrn_ports::LastDeviceStore::SetConnectLastDevice"},
    {787, "vrn::comm::vrn_ports::LastDeviceStore::GetDeviceAddress"},
    {920, "vrn::comm::vrn_ports::LastDeviceStore::SetDeviceRecord"},
    {789, "vrn::comm::vrn_ports::LastDeviceStore::ReadWifiCredentials"},
    {895, "vrn::comm::vrn_ports::LastDeviceStore::WriteWifiCredentials"},
    {896, "vrn::comm::vrn_ports::LastDeviceStore::SaveLastUsedWifiCredentials"},
    {921, "vrn::comm::vrn_ports::LastDeviceStore::SetLastUsedWifiCredentials"},
    {790, "vrn::comm::vrn_ports::LastDeviceStore::GetLastUsedWifiCredentials"},
    // The connection records' helpers, the host's service objects and the strategies' base.
    {16, "ConnectionParams::ConnectionParams"},
    {603, "ConnectionParams::assign"},
    {838, "ConnectionParams::isKind1or10or11"},
    {28, "ConnectionFlags::ConnectionFlags"},
    {142, "ConnectionFlags::operator=="},
    {2, "PositionRecord::PositionRecord"},
    {846, "PositionRecord::isPlausible"},
    {793, "DefaultTaskDispatcher::instance"},
    {925, "RecordProvider::setInstance"},
    {869, "RecordProvider::instance"},
    {3, "ConnectAttempt::ConnectAttempt"},
    // The Bluetooth facades' functions and the Bluetooth-manager port.
    {758, "vrn::comm::btm::SelectBluetoothManager"},
    {845, "vrn::comm::btm::IsSmartBluetoothSelected"},
    {928, "vrn::comm::btm::SetSmartBluetoothSelected"},
    {750, "vrn::comm::btm::GetBtApiFacade2"},
    {795, "vrn::comm::btm::GetBleDeviceAddress"},
    {879, "vrn::comm::btm::SetupIncomingBtServer"},
    {346, "vrn::comm::btm::GetSerialPortList"},
    {39, "vrn::comm::vrn_ports::VrnBtmPort::VrnBtmPort"},
    {123, "vrn::comm::vrn_ports::VrnBtmPort::~VrnBtmPort"},
    {865, "vrn::comm::vrn_ports::VrnBtmPort::open"},
    {893, "vrn::comm::vrn_ports::VrnBtmPort::restoreConnection"},
    // The traffic monitor, network reachability and its buffers, and the modem identifier.
    {33, "CommTrafficMonitor::CommTrafficMonitor"},
    {725, "CommTrafficMonitor::create"},
    {639, "CommTrafficMonitor::onDataSent"},
    {640, "CommTrafficMonitor::onDataReceived"},
    {714, "CommTrafficMonitor::getText"},
    {851, "CommTrafficMonitor::getLastText"},
    {717, "CommTrafficMonitor::clear"},
    {620, "CommTrafficMonitor::isActive"},
    {38, "MethodTimer::MethodTimer"},
    {122, "MethodTimer::~MethodTimer"},
    {642, "NetworkCommunication::OpenNetwork"},
    {176, "NetworkCommunication::CloseNetwork"},
    {612, "IsHostConnectionAvailable"},
    {613, "IsInternetConnected"},
    {777, "GetFirstNetworkBuffer"},
    {808, "GetSecondNetworkBuffer"},
    {802, "GetThirdNetworkBuffer"},
    {959, "WaitForNetworkData"},
    {761, "GetReceiverDataBuffer"},
    {29, "vrn::comm::vrn_ports::ModemIdentifier::ModemIdentifier"},
    // The registry's driver ports.
    {301, "vrn::comm::vrn_ports::CommRegistryInfo::GetVendorBtDriverPort"},
    {300, "vrn::comm::vrn_ports::CommRegistryInfo::GetVendorBtDriver1Port"},
    {615, "vrn::comm::vrn_ports::CommRegistryInfo::HasVendorBtDriver"},
    {840, "vrn::comm::vrn_ports::CommRegistryInfo::UsesSystemBluetoothPorts"},
    {318, "vrn::comm::vrn_ports::CommRegistryInfo::GetBluetoothSerialPorts"},
    {319, "vrn::comm::vrn_ports::CommRegistryInfo::GetActiveDriverPorts"},
    {358, "vrn::comm::vrn_ports::CommRegistryInfo::HasGpsIntermediateDriver"},
    {299, "vrn::comm::vrn_ports::CommRegistryInfo::GetInternalGpsPort"},
    {619, "vrn::comm::vrn_ports::CommRegistryInfo::IsInternalGpsPort"},
    {618, "vrn::comm::vrn_ports::CommRegistryInfo::IsInternalGpsPortName"},
    {623, "vrn::comm::vrn_ports::CommRegistryInfo::HasVendorDriverIndex"},
    {670, "vrn::comm::vrn_ports::CommRegistryInfo::SetPermanentDriverAddress"},
    {41, "vrn::comm::vrn_ports::CommRegistryService::CommRegistryService"},
    {932, "vrn::comm::vrn_ports::CommRegistryInfo::SetInstance"},
    {821, "vrn::comm::vrn_ports::CommRegistryInfo::GetInstance"},
    // The GNSS session.
    {780, "vrn::comm::GnssHelper::GetInstance"},
    {608, "vrn::comm::GnssHelper::IsAccessible"},
    {850, "vrn::comm::GnssHelper::ReleaseInstance"},
    // The almanac store, its file and its provider.
    {164, "vrn::comm::vrn_gnss::CAlmanacProvider::AddObserver"},
    {253, "vrn::comm::vrn_gnss::CAlmanacProvider::RemoveObserver"},
    {287, "vrn::comm::vrn_gnss::AlmanacStore::GetGpsAlmanac"},
    {323, "vrn::comm::vrn_gnss::AlmanacStore::GetGlonassAlmanac"},
    {322, "vrn::comm::vrn_gnss::AlmanacStore::GetGlonassAlmanacBlock"},
    {336, "vrn::comm::vrn_gnss::AlmanacStore::GetQzssAlmanac"},
    {305, "vrn::comm::vrn_gnss::AlmanacStore::GetGalileoAlmanac"},
    {265, "vrn::comm::vrn_gnss::AlmanacStore::GetBeiDouAlmanac"},
    {352, "vrn::comm::vrn_gnss::AlmanacStore::GetWaasAlmanac"},
    {295, "vrn::comm::vrn_gnss::AlmanacStore::GetIrnssAlmanac"},
    {314, "vrn::comm::vrn_gnss::AlmanacStore::GetLbandAlmanac"},
    {671, "vrn::comm::vrn_gnss::AlmanacStore::SetGpsAlmanac"},
    {683, "vrn::comm::vrn_gnss::AlmanacStore::SetGlonassAlmanac"},
    {686, "vrn::comm::vrn_gnss::AlmanacStore::SetQzssAlmanac"},
    {677, "vrn::comm::vrn_gnss::AlmanacStore::SetGalileoAlmanac"},
    {667, "vrn::comm::vrn_gnss::AlmanacStore::SetBeiDouAlmanac"},
    {692, "vrn::comm::vrn_gnss::AlmanacStore::SetWaasAlmanac"},
    {674, "vrn::comm::vrn_gnss::AlmanacStore::SetIrnssAlmanac"},
    {680, "vrn::comm::vrn_gnss::AlmanacStore::SetLbandAlmanac"},
    {286, "vrn::comm::vrn_gnss::AlmanacStore::GetGpsAlmanacItems"},
    {321, "vrn::comm::vrn_gnss::AlmanacStore::GetGlonassAlmanacItems"},
    {666, "vrn::comm::vrn_gnss::AlmanacFileStore::LoadOrSave"},
    {673, "vrn::comm::vrn_gnss::AlmanacStore::ResetGpsCursor"},
    {289, "vrn::comm::vrn_gnss::AlmanacStore::NextGpsAlmanac"},
    {685, "vrn::comm::vrn_gnss::AlmanacStore::ResetGlonassCursor"},
    {325, "vrn::comm::vrn_gnss::AlmanacStore::NextGlonassAlmanacBlock"},
    {688, "vrn::comm::vrn_gnss::AlmanacStore::ResetQzssCursor"},
    {338, "vrn::comm::vrn_gnss::AlmanacStore::NextQzssAlmanac"},
    {679, "vrn::comm::vrn_gnss::AlmanacStore::ResetGalileoCursor"},
    {307, "vrn::comm::vrn_gnss::AlmanacStore::NextGalileoAlmanac"},
    {669, "vrn::comm::vrn_gnss::AlmanacStore::ResetBeiDouCursor"},
    {267, "vrn::comm::vrn_gnss::AlmanacStore::NextBeiDouAlmanac"},
    {694, "vrn::comm::vrn_gnss::AlmanacStore::ResetWaasCursor"},
    {354, "vrn::comm::vrn_gnss::AlmanacStore::NextWaasAlmanac"},
    {676, "vrn::comm::vrn_gnss::AlmanacStore::ResetIrnssCursor"},
    {297, "vrn::comm::vrn_gnss::AlmanacStore::NextIrnssAlmanac"},
    {682, "vrn::comm::vrn_gnss::AlmanacStore::ResetLbandCursor"},
    {309, "vrn::comm::vrn_gnss::AlmanacStore::NextLbandAlmanac"},
    {285, "vrn::comm::vrn_gnss::CAlmanacProvider::GetGpsAlmanac"},
    {320, "vrn::comm::vrn_gnss::CAlmanacProvider::GetGlonassAlmanacBlock"},
    {335, "vrn::comm::vrn_gnss::CAlmanacProvider::GetQzssAlmanac"},
    {304, "vrn::comm::vrn_gnss::CAlmanacProvider::GetGalileoAlmanac"},
    {264, "vrn::comm::vrn_gnss::CAlmanacProvider::GetBeiDouAlmanac"},
    {351, "vrn::comm::vrn_gnss::CAlmanacProvider::GetWaasAlmanac"},
    {294, "vrn::comm::vrn_gnss::CAlmanacProvider::GetIrnssAlmanac"},
    {312, "vrn::comm::vrn_gnss::CAlmanacProvider::GetLbandAlmanac"},
    {313, "vrn::comm::vrn_gnss::CAlmanacProvider::GetLbandAlmanacBySatellite"},
    {672, "vrn::comm::vrn_gnss::CAlmanacProvider::ResetGpsCursor"},
    {684, "vrn::comm::vrn_gnss::CAlmanacProvider::ResetGlonassCursor"},
    {687, "vrn::comm::vrn_gnss::CAlmanacProvider::ResetQzssCursor"},
    {678, "vrn::comm::vrn_gnss::CAlmanacProvider::ResetGalileoCursor"},
    {668, "vrn::comm::vrn_gnss::CAlmanacProvider::ResetBeiDouCursor"},
    {693, "vrn::comm::vrn_gnss::CAlmanacProvider::ResetWaasCursor"},
    {675, "vrn::comm::vrn_gnss::CAlmanacProvider::ResetIrnssCursor"},
    {681, "vrn::comm::vrn_gnss::CAlmanacProvider::ResetLbandCursor"},
    {288, "vrn::comm::vrn_gnss::CAlmanacProvider::NextGpsAlmanac"},
    {324, "vrn::comm::vrn_gnss::CAlmanacProvider::NextGlonassAlmanacBlock"},
    {337, "vrn::comm::vrn_gnss::CAlmanacProvider::NextQzssAlmanac"},
    {306, "vrn::comm::vrn_gnss::CAlmanacProvider::NextGalileoAlmanac"},
    {266, "vrn::comm::vrn_gnss::CAlmanacProvider::NextBeiDouAlmanac"},
    {353, "vrn::comm::vrn_gnss::CAlmanacProvider::NextWaasAlmanac"},
    {296, "vrn::comm::vrn_gnss::CAlmanacProvider::NextIrnssAlmanac"},
    {308, "vrn::comm::vrn_gnss::CAlmanacProvider::NextLbandAlmanac"},
    // The session's Bluetooth: the host's Bluetooth manager and the client's address.
    {759, "vrn::comm::btm::GetBtHostInteraction"},
    {905, "vrn::comm::btm::SetBtHostInteraction"},
    {788, "vrn::comm::GnssHelper::GetBluetoothAddress"},
};

// The name exported at an ordinal; empty when no row has it.
constexpr std::string_view NameAt(int ordinal) {
  for (const ExportRow& row : kMessageIdentifiers)
    if (row.ordinal == ordinal) return row.name;
  for (const ExportRow& row : kDeviceFunctions)
    if (row.ordinal == ordinal) return row.name;
  return {};
}

namespace detail {

constexpr std::size_t CountOf(int ordinal) {
  std::size_t count = 0;
  for (const ExportRow& row : kMessageIdentifiers) count += row.ordinal == ordinal ? 1 : 0;
  for (const ExportRow& row : kDeviceFunctions) count += row.ordinal == ordinal ? 1 : 0;
  return count;
}

constexpr bool OrdinalsAreUnique() {
  for (const ExportRow& row : kDeviceFunctions)
    if (CountOf(row.ordinal) != 1) return false;
  for (const ExportRow& row : kMessageIdentifiers)
    if (CountOf(row.ordinal) != 1) return false;
  return true;
}

// The identifiers take the ordinals 360 to 599, each once.
constexpr bool IdentifiersFillTheirRange() {
  for (const ExportRow& row : kMessageIdentifiers)
    if (row.ordinal < 360 || row.ordinal > 599) return false;
  return std::size(kMessageIdentifiers) == 599 - 360 + 1;
}

}  // namespace detail

static_assert(detail::OrdinalsAreUnique(), "an ordinal is given twice");
static_assert(detail::IdentifiersFillTheirRange(), "the identifiers do not fill ordinals 360 to 599");

}  // namespace export_ordinals
