// The library as the application meets it: loaded at run time by a process
// of its own (the load probe), found by name, unloaded again.
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "api/export_ordinals.h"
#include "device/app_messages.h"
#include "support/temp_dir.h"

namespace {

constexpr std::uint32_t kWmApp = 0x8000;
constexpr int kLoads = 2;
const std::set<std::string> kKeptIdentifiers = {"WM_APP_5009", "WM_APP_5030", "WM_APP_5077", "WM_APP_5133",
                                                "WM_APP_5183", "WM_APP_5188", "WM_APP_5189", "WM_APP_5225"};

// What one run of the probe reported.
struct ProbeReport {
  int exitStatus = -1;
  std::vector<std::string> output;
  std::vector<std::string> trace;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the probe with the trace going to a file, and collects its output.
ProbeReport RunProbe(int loads) {
  testsupport::TempDir dir;
  const std::string tracePath = dir.file("trace.log");
  // Everything the child needs is made before the fork.
  const std::string traceSetting = "SONDREL_LOG=" + tracePath;
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string_view(*entry).rfind("SONDREL_LOG=", 0) != 0) environment.push_back(*entry);
  environment.push_back(const_cast<char*>(traceSetting.c_str()));
  environment.push_back(nullptr);
  std::string count = std::to_string(loads);
  std::string probe = SONDREL_LOAD_PROBE;
  std::string library = SONDREL_LIBRARY;
  char* arguments[] = {probe.data(), library.data(), count.data(), nullptr};
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execve(probe.c_str(), arguments, environment.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string out;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = read(pipeEnds[0], buffer.data(), buffer.size())) > 0;)
    out.append(buffer.data(), static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ProbeReport report;
  report.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  report.output = Lines(out);
  report.trace = Lines(testsupport::ReadText(tracePath));
  return report;
}

class LibraryLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { report_ = new ProbeReport(RunProbe(kLoads)); }
  static void TearDownTestSuite() {
    delete report_;
    report_ = nullptr;
  }

  // The identifiers the probe found in one load: name -> value, or absent.
  static std::map<std::string, std::string> IdentifiersOfLoad(int load) {
    std::map<std::string, std::string> found;
    bool inLoad = false;
    for (const std::string& line : report_->output) {
      if (line.rfind("load ", 0) == 0) inLoad = line == "load " + std::to_string(load);
      if (line.rfind("unload ", 0) == 0) inLoad = false;
      if (inLoad && line.rfind("WM_APP_", 0) == 0) {
        const auto space = line.find(' ');
        found[line.substr(0, space)] = line.substr(space + 1);
      }
    }
    return found;
  }

  static std::uint32_t ValueOf(const std::map<std::string, std::string>& found, std::string_view name) {
    const auto it = found.find(std::string(name));
    if (it == found.end() || it->second == "absent") return 0;
    return static_cast<std::uint32_t>(std::stoul(it->second));
  }

  static ProbeReport* report_;
};

ProbeReport* LibraryLoad::report_ = nullptr;

TEST_F(LibraryLoad, ExportsEachIdentifierAsWmAppPlusItsOffset) {
  ASSERT_EQ(report_->exitStatus, 0);
  for (int load = 1; load <= kLoads; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    const auto found = IdentifiersOfLoad(load);
    ASSERT_EQ(found.size(), app_messages::kCount);
    EXPECT_EQ(ValueOf(found, "WM_APP_5001"), 0x9389u);
    EXPECT_EQ(ValueOf(found, "WM_APP_5248"), 0x9480u);
    for (std::uint32_t offset = app_messages::kFirstOffset; offset <= app_messages::kLastOffset; ++offset) {
      const std::string name = "WM_APP_" + std::to_string(offset);
      if (kKeptIdentifiers.count(name) != 0)
        EXPECT_EQ(found.at(name), "absent") << name << " is exported";
      else
        EXPECT_EQ(ValueOf(found, name), kWmApp + offset) << name;
    }
  }
}

TEST_F(LibraryLoad, OrdinalTableReadsTheIdentifiersOfTheLoadedLibrary) {
  const auto found = IdentifiersOfLoad(1);
  EXPECT_EQ(ValueOf(found, export_ordinals::NameAt(360)), kWmApp + 5132);
  EXPECT_EQ(ValueOf(found, export_ordinals::NameAt(599)), kWmApp + 5248);
  EXPECT_EQ(ValueOf(found, export_ordinals::NameAt(460)), kWmApp + 5047);
  // Every row names an exported identifier, and the eight kept ones have no row.
  std::set<std::string> named;
  for (const auto& row : export_ordinals::kMessageIdentifiers) {
    named.insert(std::string(row.name));
    EXPECT_NE(ValueOf(found, row.name), 0u) << "ordinal " << row.ordinal << " " << row.name;
  }
  for (const std::string& kept : kKeptIdentifiers) EXPECT_EQ(named.count(kept), 0u) << kept;
  EXPECT_EQ(named.size() + kKeptIdentifiers.size(), app_messages::kCount);
}

TEST_F(LibraryLoad, LogsStartUpAndShutDownOncePerLoad) {
  ASSERT_EQ(report_->exitStatus, 0);
  std::vector<std::string> marks;
  for (const std::string& line : report_->trace)
    if (line.find("sondrel.dll") != std::string::npos) marks.push_back(line);
  const std::vector<std::string> expected = {"init sondrel.dll", "shutdown sondrel.dll", "init sondrel.dll",
                                             "shutdown sondrel.dll"};
  EXPECT_EQ(marks, expected);
  // Each shut-down line came from a real unload, not from the end of the process.
  for (int load = 1; load <= kLoads; ++load) {
    const std::string unloaded = "unload " + std::to_string(load) + " gone";
    EXPECT_NE(std::find(report_->output.begin(), report_->output.end(), unloaded), report_->output.end())
        << unloaded;
  }
}

// The library's defined dynamic symbols as nm lists them with `options`,
// one "<address> <type> <name>" line each.
std::string DefinedDynamicSymbols(const std::string& options) {
  const std::string command = "nm -D --defined-only " + options + " '" + SONDREL_LIBRARY + "'";
  FILE* nm = popen(command.c_str(), "r");
  if (nm == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string symbols;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), nm)) > 0;) symbols.append(buffer.data(), n);
  EXPECT_EQ(pclose(nm), 0) << command;
  return symbols;
}

TEST(LibraryExports, EveryNamedFunctionOfTheOrdinalTableIsExported) {
  const std::string symbols = DefinedDynamicSymbols("-C");
  ASSERT_FALSE(symbols.empty());
  for (const auto& row : export_ordinals::kDeviceFunctions) {
    // A defined function's line reads "<address> T <name>(<parameters>)".
    const std::string entry = " T " + std::string(row.name) + "(";
    EXPECT_NE(symbols.find(entry), std::string::npos) << "ordinal " << row.ordinal << " " << row.name;
  }
}

// Removes a call offset of a thunk's name: "h<number>_" or "v<number>_<number>_".
void SkipCallOffset(std::string_view& name) {
  const int parts = name.starts_with('v') ? 2 : 1;
  for (int n = 0; n < parts; ++n) {
    const auto end = name.find('_');
    name.remove_prefix(end == std::string_view::npos ? name.size() : end + 1);
  }
}

// The outermost class or namespace that a mangled symbol belongs to, read
// from the mangled name, because a demangled template instance begins with
// its return type: "std" for an instance of a standard template even when
// it returns a class of the interface, the plain name for a C symbol.
std::string OutermostScope(std::string_view name) {
  if (!name.starts_with("_Z")) return std::string(name);
  name.remove_prefix(2);
  // Type information, type name, virtual table, VTT and guard variable of
  // what follows; thunks to what follows their call offsets.
  for (std::string_view special : {"TI", "TS", "TV", "TT", "GV"})
    if (name.starts_with(special)) name.remove_prefix(2);
  if (name.starts_with("Th") || name.starts_with("Tv")) {
    name.remove_prefix(1);
    SkipCallOffset(name);
  } else if (name.starts_with("Tc")) {
    name.remove_prefix(2);
    SkipCallOffset(name);
    SkipCallOffset(name);
  }
  if (name.starts_with('Z')) name.remove_prefix(1);  // a local entity: its function follows
  if (name.starts_with('N')) {
    name.remove_prefix(1);
    while (!name.empty() && std::string_view("rVKRO").find(name.front()) != std::string_view::npos)
      name.remove_prefix(1);
  }
  // "St" is std::, and Sa, Sb, Ss, Si, So and Sd are standard classes.
  if (name.size() >= 2 && name[0] == 'S' &&
      std::string_view("tabsiod").find(name[1]) != std::string_view::npos)
    return "std";
  std::size_t length = 0;
  std::size_t digits = 0;
  while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits])) != 0)
    length = length * 10 + static_cast<std::size_t>(name[digits++] - '0');
  if (digits == 0 || digits + length > name.size()) return std::string(name);
  return std::string(name.substr(digits, length));
}

std::string Demangled(const std::string& name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string demangled = status == 0 && text != nullptr ? text : name;
  std::free(text);
  return demangled;
}

TEST(LibraryExports, OutermostScopeIsReadFromTheMangledName) {
  const struct {
    std::string_view symbol;
    std::string_view scope;
  } rows[] = {
      {"WM_APP_5001", "WM_APP_5001"},
      {"_ZN6DevApi7StartupEv", "DevApi"},
      {"_ZNK16CReceiverCommand5GetIdEv", "CReceiverCommand"},
      {"_ZN8platform10DataFolderB5cxx11Ev", "platform"},
      {"_Z10AppMessagej", "AppMessage"},
      {"_ZTV11CRTListener", "CRTListener"},
      {"_ZTSN3vrn4msgs10IEventSinkE", "vrn"},
      {"_ZThn216_N12CKVLReceiver9OnMessageEP12CMessageBase", "CKVLReceiver"},
      {"_ZTv0_n24_N12CKVLReceiver4StopEv", "CKVLReceiver"},
      {"_ZGVZN7aux_std11CTranslator8InstanceEvE8instance", "aux_std"},
      // Standard instances whose demangled names begin with a class of the interface.
      {"_ZSt11__addressofIN12GnssSettings9ListEntryEEPT_RS2_", "std"},
      {"_ZNSt6vectorIN12GnssSettings9ListEntryESaIS1_EE12emplace_backIJS1_EEERS1_DpOT_", "std"},
      {"_ZNKSt10unique_ptrI11CRTListenerSt14default_deleteIS0_EE3getEv", "std"},
      {"_ZNSaIcED2Ev", "std"},
      {"_ZTISt9exception", "std"},
      {"_ZN9__gnu_cxx13new_allocatorIcE8allocateEmPKv", "__gnu_cxx"},
  };
  for (const auto& row : rows) EXPECT_EQ(OutermostScope(row.symbol), row.scope) << row.symbol;
}

// What of the platform layer the application sets or uses.
constexpr std::string_view kHostSettings[] = {
    "platform::DataFolder",          "platform::SetDataFolder",
    "platform::SetComPortPath",      "platform::Utf8ToWide",
    "platform::WideToUtf8",          "platform::SetDeviceSettings",
    "qfutils::GetDeviceSettings",    "platform::SelectBluetoothService",
    "platform::SetBluetoothService", "platform::GetBluetoothService",
    "platform::IBluetoothService"};

TEST(LibraryExports, EachHostSettingIsExported) {
  // A call, a call with an ABI tag, or a member of a class.
  constexpr std::string_view kAfterName[] = {"(", "[", "::"};
  const std::string symbols = DefinedDynamicSymbols("-C");
  for (std::string_view setting : kHostSettings)
    EXPECT_TRUE(std::any_of(std::begin(kAfterName), std::end(kAfterName), [&](std::string_view after) {
      return symbols.find(" " + std::string(setting) + std::string(after)) != std::string::npos;
    })) << setting;
}

TEST(LibraryExports, ExportsNoStandardInstancesPlatformCallsDemoPartsOrTestHooks) {
  // Classes and namespaces of the library's inside, by the family they belong to.
  const struct {
    std::string_view family;
    std::vector<std::string_view> scopes;
  } kInside[] = {
      {"instances of the standard library", {"std", "__gnu_cxx"}},
      {"Boost's own", {"boost"}},
      // The calls of another system that the platform layer emulates (events,
      // windows, sockets, files, the registry) and its closed utility libraries.
      {"the platform layer", {"platform", "qfutils", "qfUiUtils", "vrnutils", "vrnmath"}},
      {"the support runtime's system wrappers", {"aux_std", "portlib", "SocketHelpers"}},
  };
  // A host setting's calls, or the members and type information of its class.
  const auto isHostSetting = [&](std::string_view demangled) {
    for (std::string_view prefix : {"typeinfo name for ", "typeinfo for ", "vtable for "})
      if (demangled.starts_with(prefix)) demangled.remove_prefix(prefix.size());
    return std::any_of(std::begin(kHostSettings), std::end(kHostSettings), [&](std::string_view setting) {
      return demangled.starts_with(setting) &&
             (demangled.size() == setting.size() || demangled[setting.size()] == '(' ||
              demangled[setting.size()] == '[' || demangled.substr(setting.size()).starts_with("::"));
    });
  };
  std::map<std::string, std::vector<std::string>> offenders;
  std::size_t exported = 0;
  for (const std::string& line : Lines(DefinedDynamicSymbols(""))) {
    // "<address> <type> <name>@@<version>"; the version node itself is an absolute symbol.
    const auto typeAt = line.find(' ');
    if (typeAt == std::string::npos || typeAt + 3 > line.size()) continue;
    if (line[typeAt + 1] == 'A') continue;
    ++exported;
    std::string name = line.substr(typeAt + 3);
    const auto versionAt = name.rfind("@@");
    if (versionAt == std::string::npos || name.compare(versionAt + 2, 8, "SONDREL_") != 0)
      offenders["outside the library's version node"].push_back(name);
    if (versionAt != std::string::npos) name.resize(versionAt);
    const std::string demangled = Demangled(name);
    const std::string scope = OutermostScope(name);
    for (const auto& row : kInside)
      for (std::string_view inside : row.scopes)
        if (scope == inside && !isHostSetting(demangled))
          offenders[std::string(row.family)].push_back(demangled);
    std::string lower = demangled;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The depth sounder's demo-depth accessors are part of its interface.
    const bool sounderDemoDepth =
        demangled.starts_with("CDepthSounder::") && lower.find("demodepth") != std::string::npos;
    if (lower.find("demo") != std::string::npos && !sounderDemoDepth)
      offenders["the demo devices"].push_back(demangled);
    if (demangled.find("ForTest") != std::string::npos) offenders["test hooks"].push_back(demangled);
  }
  EXPECT_GT(exported, 0u);
  for (const auto& [family, names] : offenders) {
    std::string shown;
    for (std::size_t n = 0; n < names.size() && n < 10; ++n) shown += "\n  " + names[n];
    ADD_FAILURE() << family << ": " << names.size() << " exported symbols, such as" << shown;
  }
}

TEST(AppMessages, EveryIdentifierIncludingTheKeptOnesHoldsWmAppPlusItsOffset) {
  for (std::uint32_t offset = app_messages::kFirstOffset; offset <= app_messages::kLastOffset; ++offset)
    EXPECT_EQ(AppMessage(offset), kWmApp + offset) << offset;
  EXPECT_EQ(AppMessage(5000), 0u);
  EXPECT_EQ(AppMessage(5249), 0u);
  EXPECT_EQ(AppMessage(0), 0u);
}

// The ordinal of each identifier as the application's interface defines it,
// by offset from WM_APP+5001; 0 marks an identifier that is not exported.
constexpr int kOrdinalOfIdentifier[] = {
    363, 362, 459, 484, 388, 409, 492, 496, 0,   449,  // +5001
    446, 447, 412, 450, 456, 454, 421, 490, 435, 390,  // +5011
    461, 365, 430, 462, 379, 463, 389, 392, 479, 0,    // +5021
    366, 474, 477, 476, 481, 480, 475, 473, 478, 382,  // +5031
    381, 380, 383, 436, 451, 452, 460, 420, 405, 424,  // +5041
    422, 423, 397, 489, 457, 468, 487, 374, 375, 377,  // +5051
    369, 378, 370, 371, 372, 373, 467, 465, 471, 469,  // +5061
    472, 470, 384, 385, 386, 376, 0,   483, 438, 367,  // +5071
    445, 444, 391, 408, 413, 416, 486, 417, 464, 439,  // +5081
    433, 434, 426, 491, 493, 387, 453, 458, 410, 411,  // +5091
    442, 443, 495, 440, 431, 428, 466, 432, 427, 494,  // +5101
    437, 414, 441, 482, 404, 368, 407, 406, 455, 415,  // +5111
    485, 488, 402, 403, 399, 400, 401, 398, 419, 429,  // +5121
    448, 360, 0,   418, 394, 393, 396, 395, 497, 425,  // +5131
    542, 522, 565, 538, 588, 589, 568, 567, 590, 571,  // +5141
    570, 572, 592, 566, 539, 540, 569, 524, 587, 541,  // +5151
    586, 573, 591, 521, 525, 544, 593, 585, 520, 553,  // +5161
    523, 526, 527, 528, 579, 578, 598, 597, 581, 577,  // +5171
    580, 582, 0,   574, 575, 576, 583, 0,   0,   532,  // +5181
    531, 530, 529, 537, 536, 534, 533, 535, 548, 549,  // +5191
    550, 552, 545, 546, 547, 551, 564, 562, 543, 584,  // +5201
    563, 559, 560, 557, 558, 554, 555, 556, 561, 594,  // +5211
    596, 595, 364, 361, 0,   513, 498, 502, 501, 519,  // +5221
    504, 503, 508, 505, 509, 510, 511, 515, 516, 514,  // +5231
    500, 499, 518, 517, 512, 506, 507, 599,            // +5241
};

TEST(ExportOrdinals, EachIdentifierHasTheOrdinalOfTheInterface) {
  static_assert(std::size(kOrdinalOfIdentifier) == app_messages::kCount);
  for (std::size_t n = 0; n < std::size(kOrdinalOfIdentifier); ++n) {
    const std::string name = "WM_APP_" + std::to_string(5001 + n);
    const int ordinal = kOrdinalOfIdentifier[n];
    if (ordinal == 0) {
      for (const auto& row : export_ordinals::kMessageIdentifiers) EXPECT_NE(row.name, name) << row.ordinal;
      continue;
    }
    EXPECT_EQ(export_ordinals::NameAt(ordinal), name) << "ordinal " << ordinal;
  }
}

TEST(ExportOrdinals, EachDeviceFunctionHasTheOrdinalOfTheInterface) {
  const struct {
    int ordinal;
    std::string_view name;
  } rows[] = {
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
      {866, "CReceiverCommand::GetId"},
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
  for (const auto& row : rows) EXPECT_EQ(export_ordinals::NameAt(row.ordinal), row.name) << row.ordinal;
  EXPECT_EQ(std::size(export_ordinals::kDeviceFunctions), std::size(rows));
  // The entries without effect have nothing to look up.
  for (const int empty : {638, 816, 836, 837, 843, 849, 894, 940, 946})
    EXPECT_TRUE(export_ordinals::NameAt(empty).empty()) << empty;
}

}  // namespace
