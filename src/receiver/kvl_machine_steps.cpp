// Machine-control set-up: the machine geometry, the L-band and heading
// solution, blade set-points and the automatic/manual switch.
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_settings.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"

namespace {

// Complete lines, sent as they are: "%%" is the empty tag here.
constexpr const char* kMachineParameterLines[] = {
    "%%set,/par/mc/dozer/imu/placement,{0,4,1,3,2,7,3,3}",
    "%%set,/par/mc/dozer/track/length,3.400000",
    "%%set,/par/mc/dozer/track/dist/imu,0.560000",
    "%%set,/par/mc/dozer/blade/width,2.000000",
    "%%set,/par/mc/dozer/blade/offs/ant,{2.357000,1.109000,3.174000}",
    "%%set,/par/mc/dozer/mlbe/geom/body,{0.230000,0.000000,-1.830000}",
    "%%set,/par/mc/dozer/mlbe/geom/blade,{-0.350000,0.000000,1.520000}",
    "%%set,/par/mc/dozer/mlbe/geom/blade_ex,{0.000000,0.000000,1.520000}",
    "%%set,/par/mc/dozer/mlbe/geom/boom,{5.038000,0.000000,-2.610000}",
    "%%set,/par/mc/dozer/mlbe/geom/stick,{0.000000,0.000000,2.910000}",
    "%%set,/par/mc/dozer/mlbe/imu/geom/body,{0.170000,-0.270000,-1.525000}",
    "%%set,/par/mc/dozer/mlbe/imu/geom/blade,{0.267000,-0.270000,0.085000}",
    "%%set,/par/mc/dozer/mlbe/imu/geom/boom,{0.900000,-0.260000,-1.200000}",
    "%%set,/par/mc/dozer/mlbe/imu/geom/stick,{0.000000,-0.212000,-0.810000}",
    "%%set,/par/mc/dozer/slope/offs/val,0.000000",
    "%%set,/par/mc/dozer/pitch/offs/val,-0.180909",
    "%%set,/par/mc/dozer/yaw/offs/val,0.000000",
    "%%set,/par/mc/dozer/body/slope/offs/val,0.000000",
    "%%set,/par/mc/dozer/body/pitch/offs/val,-0.006291",
    "%%set,/par/mc/dozer/body/yaw/offs/val,0.000000",
    "%%set,/par/mc/dozer/stick/slope/offs/val,-0.000000",
    "%%set,/par/mc/dozer/stick/pitch/offs/val,-0.052015",
    "%%set,/par/mc/dozer/stick/yaw/offs/val,0.000000",
    "%%set,/par/mc/dozer/boom/slope/offs/val,0.000000",
    "%%set,/par/mc/dozer/boom/pitch/offs/val,0.437989",
    "%%set,/par/mc/dozer/boom/yaw/offs/val,0.000000",
    "%AUX_ANT_ENABLE%set,/par/mc/dozer/aux_ant/enable,on",
    "%BLADE_TYPE%set,/par/mc/dozer/blade/type,1",
};

// These go to SendScriptLine without a Format step, so percent signs are written once around a
// tag, and a tag may hold spaces. They are sent from top to bottom up to the first refusal.
constexpr const char* kLbandHeadingLines[] = {
    "%LBAND_SERVICE%set,lband/service,terra",
    "%%set,/par/raw/msint,100",
    "%%set,/par/pos/msint,100",
    "%%set,/par/pos/elm,10",
    "%%set,lock/hd,on",
    "%%set,/par/pos/hd/source,vemro",
    "%%set,/par/pos/hd/len,0.0",
    "%%set,/par/pos/hd/init/type,auto",
    "%%set,/par/pos/hd/mode,on",
    "%use adaptive smoothing%set,/par/pos/hd/asmooth,on",
    "%use L2 measurements%set,/par/pos/hd/l2,on",
    "%use antenna cable calibration%set,/par/pos/hd/dcable,on",
};

}  // namespace

// The two flags are independent: either part can run without the other. Without owner parameters
// nothing is sent.
void CKVLReceiver::SetupMachineControl() {
  const ConnectionParams* params = OwnerParams();
  if (params == nullptr) return;
  const ConnectionFlags flags = params->flags;
  if (flags.machineControl != 0) {
    // A command file replaces the built-in geometry as a whole. The built-in lines are the
    // fallback for an empty path or a file that cannot be read; a file that was read but holds
    // just comments sends no geometry.
    const qfutils::DeviceSettings settings = qfutils::GetDeviceSettings();
    const std::wstring& path =
        IsDeviceType10() ? settings.machineControlCommandFileType10 : settings.machineControlCommandFile;
    std::vector<std::uint8_t> bytes;
    if (!path.empty() && ReadCommandFile(CVrnStringW(path), bytes)) {
      // Whatever the file's lines gave, the L-band and heading set-up follows.
      SendCommandFileLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else {
      // A refused built-in line leaves the method, so the L-band and heading lines are not tried
      // either. This differs from a refused line of a command file, which ends that file alone.
      for (const char* line : kMachineParameterLines)
        if (!SendScriptLine(line)) return;
    }
  }
  if (flags.lbandHeading != 0) {
    for (const char* line : kLbandHeadingLines)
      if (!SendScriptLine(line)) return;
  }
}

// Unlike SetupMachineControl, there is no fallback here: a file that cannot be read sends nothing.
void CKVLReceiver::RunCommandFile(const CVrnStringW& path) {
  std::vector<std::uint8_t> bytes;
  if (!ReadCommandFile(path, bytes)) return;
  SendCommandFileLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// An empty path returns false without a trace line, while a failed read is traced. The size limit
// is part of the read, so a file over it is refused whole and not cut off.
bool CKVLReceiver::ReadCommandFile(const CVrnStringW& path, std::vector<std::uint8_t>& bytes) {
  const std::string name = platform::WideToUtf8(path.str());
  if (name.empty()) return false;
  if (!platform::ReadWholeFile(name, bytes, kMaxCommandFileBytes)) {
    vrnutils::TraceA("CKVLReceiver::RunCommandFile(): %s not read (missing, unreadable or over %zu bytes)",
                     name.c_str(), kMaxCommandFileBytes);
    // Drops whatever a failed read may have left, so the caller cannot send part of a file.
    bytes.clear();
    return false;
  }
  return true;
}

// Splits the bytes at line feeds and sends the lines in file order. Lines that are blank,
// comments, unsafe or too long are skipped and the rest goes on; a line that SendScriptText
// refuses ends the run.
void CKVLReceiver::SendCommandFileLines(std::string_view bytes) {
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t feed = bytes.find('\n', start);
    // The last line may lack a line feed: its end is then the end of the bytes, and start moves
    // one past it, which ends the loop.
    const std::size_t end = feed == std::string_view::npos ? bytes.size() : feed;
    std::string_view line = bytes.substr(start, end - start);
    // Moved on before the tests below, so that a continue does not meet the same line again. The
    // number counts skipped lines too and matches what an editor shows, starting at 1.
    start = end + 1;
    ++number;
    // The empty test must come first, since front() on an empty view is undefined. A "#" marks a
    // comment as the first character only; after a space the line is treated as a command.
    if (line.empty() || line.front() == '#') continue;
    // Takes off one CR, so a file with CR LF line ends works like one with LF. A second CR stays
    // in the line and is caught by the check below.
    if (line.back() == '\r') line.remove_suffix(1);
    // A CR LF on its own is an empty line too: there is no command to send.
    if (line.empty()) continue;
    // The text is never traced: a command file may set a password.
    if (!kvl_command::IsSafeCommandText(line)) {
      vrnutils::TraceA("CKVLReceiver::RunCommandFile(): line %zu skipped: a CR or NUL inside", number);
      continue;
    }
    // In tagged-input mode an untagged line goes out behind the empty tag.
    const std::size_t limit = kvl_command::kMaxFramedText - (taggedInput != 0 && line.front() != '%' ? 2 : 0);
    if (line.size() > limit) {
      vrnutils::TraceA("CKVLReceiver::RunCommandFile(): line %zu skipped: %zu bytes, over %zu", number,
                       line.size(), limit);
      continue;
    }
    if (!SendScriptText(CVrnStringA(line))) {
      vrnutils::TraceA("CKVLReceiver::RunCommandFile(): line %zu refused; the rest of the file is not sent",
                       number);
      return;
    }
  }
}

// Sends the six values in one command with six decimals, so 1.5 goes out as 1.500000. Device type
// 10 gets false without a trace line, and implausible values get false with one.
bool CKVLReceiver::SetBladeControlSetpoints(const PositionRecord& setpoints) {
  if (IsDeviceType10()) return false;
  if (!setpoints.isPlausible()) {
    vrnutils::TraceA("CKVLReceiver::SetBladeControlSetpoints(): set-points out of range, nothing sent");
    return false;
  }
  const double* v = setpoints.values;
  return SendScriptText(platform::Format(
      "%%BLADE_CONTROL_SETPOINT%%set,/par/mc/dozer/control/setpts,{%.6lf,%.6lf,%.6lf,%.6lf,%.6lf,%.6lf}",
      v[0], v[1], v[2], v[3], v[4], v[5]));
}

// Device type 10 is left out, as in SetBladeControlSetpoints, but here the caller gets no result.
void CKVLReceiver::SetAutoManualSwitch(bool automatic) {
  if (IsDeviceType10()) return;
  SendScriptText(
      platform::Format("%%AUTO_MANUAL_SWITCH%%set,/par/mc/dozer/amswitch,%s", automatic ? "on" : "off"));
}
