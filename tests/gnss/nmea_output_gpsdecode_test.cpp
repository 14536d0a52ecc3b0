// The generator's GGA, RMC, GSA and GSV decoded by an independent NMEA
// decoder, gpsd's gpsdecode, and compared with what went in, second by
// second. The decoder is taken from SONDREL_GPSDECODE_DIR (a folder where
// the Debian packages gpsd-clients, libgps28, libbluetooth3 and
// libusb-1.0-0 were extracted with dpkg -x), else from PATH; without it the
// test is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gnss/nmea_output.h"
#include "gnss/nmea_output_epochs.h"
#include "support/temp_dir.h"

namespace {

using nmea_output_epochs::Epoch;
using nmea_output_epochs::kEpochs;

// Decode checks this limit once per pass of its read loop, and a pass waits at most 20 ms in poll,
// so a decoder that stays silent is killed shortly after the five seconds are up.
constexpr auto kRunLimit = std::chrono::seconds(5);
// RMC carries knots while the decoder reports metres per second: 1.5 knots are expected back as
// about 0.772.
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

// A library path that is not empty makes Decode replace LD_LIBRARY_PATH in the child's
// environment.
struct Decoder {
  std::string program;
  std::string libraryPath;  // empty: the system's
};

bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The variable takes precedence: when it is set but holds no executable, the search ends there
// with a reason and does not go on to PATH, so a mistyped folder shows up in the skip message.
// `why` is written only when nothing is found.
std::optional<Decoder> FindDecoder(std::string& why) {
  if (const char* dir = std::getenv("SONDREL_GPSDECODE_DIR"); dir != nullptr && *dir != '\0') {
    // The layout dpkg -x leaves behind, with Debian's library folder for x86-64.
    Decoder d{std::string(dir) + "/usr/bin/gpsdecode", std::string(dir) + "/usr/lib/x86_64-linux-gnu"};
    if (IsExecutable(d.program)) return d;
    why = "SONDREL_GPSDECODE_DIR is set, but " + d.program + " is not an executable";
    return std::nullopt;
  }
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::istringstream folders(path);
    // The first folder that has the program wins. An empty entry, which a shell would read as the
    // current directory, is passed over.
    for (std::string folder; std::getline(folders, folder, ':');)
      if (!folder.empty() && IsExecutable(folder + "/gpsdecode")) return Decoder{folder + "/gpsdecode", {}};
  }
  why = "gpsdecode is neither in SONDREL_GPSDECODE_DIR nor on PATH";
  return std::nullopt;
}

// `out` keeps whatever was read even when `finished` is false, so that the failure message can
// show it.
struct DecoderRun {
  bool finished = false;  // false: killed at the time limit or not started
  std::string out;
};

// Runs the decoder on the file as its standard input, killed when it has not
// ended within the limit.
DecoderRun Decode(const Decoder& decoder, const std::string& inputPath) {
  DecoderRun run;
  // These strings own the bytes that envp points into, so the vector must not change once the
  // pointers are taken. All of it is built before the fork, which leaves the child nothing to
  // allocate.
  std::vector<std::string> environment;
  const bool ownLibraries = !decoder.libraryPath.empty();
  // An inherited LD_LIBRARY_PATH is dropped when the decoder brings its own libraries. With two
  // entries of one name it would be unclear which of them counts.
  for (char** e = environ; *e != nullptr; ++e)
    if (!ownLibraries || !std::string_view(*e).starts_with("LD_LIBRARY_PATH=")) environment.emplace_back(*e);
  if (ownLibraries) environment.push_back("LD_LIBRARY_PATH=" + decoder.libraryPath);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = decoder.program;
  std::string json = "-j";
  std::array<char*, 3> argv = {program.data(), json.data(), nullptr};

  // The close-on-exec flag applies to this descriptor alone. The copy dup2 makes on standard input
  // does not inherit it and stays open across execve.
  const int input = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) return run;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    close(input);
    return run;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(input, STDIN_FILENO);
    dup2(pipeEnds[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execve(program.c_str(), argv.data(), envp.data());
    // _exit leaves out the exit handlers and the buffered output the child copied from the test
    // process. The status 127 makes `finished` false in the parent.
    _exit(127);
  }
  close(input);
  // The parent has to give up its write end, or read would not see the end of the output after the
  // decoder exits and the loop would run to the time limit.
  close(pipeEnds[1]);
  if (child < 0) {
    close(pipeEnds[0]);
    return run;
  }
  // The steady clock is used because a change of the wall clock must not shorten or lengthen the
  // limit.
  const auto giveUp = std::chrono::steady_clock::now() + kRunLimit;
  bool killed = false;
  std::array<char, 4096> buffer{};
  for (;;) {
    if (std::chrono::steady_clock::now() > giveUp) {
      kill(child, SIGKILL);
      killed = true;
      break;
    }
    pollfd readable{pipeEnds[0], POLLIN, 0};
    // A timeout gives 0 and an interrupted call gives -1; both go back to the check of the limit.
    if (poll(&readable, 1, 20) < 1) continue;
    const ssize_t n = read(pipeEnds[0], buffer.data(), buffer.size());
    // When the last writer closes, poll reports the hang-up without being asked for it, and read
    // then returns 0.
    if (n <= 0) break;
    run.out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(pipeEnds[0]);
  int status = 0;
  // A killed child is waited for as well, so no zombie is left behind.
  waitpid(child, &status, 0);
  run.finished = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The number after "key": in a JSON object's text, from `from` on.
std::optional<double> NumberAfter(std::string_view text, std::string_view key, std::size_t from = 0) {
  // The quotes and the colon are part of the search, so "el" is not found inside a longer key.
  const std::string quoted = "\"" + std::string(key) + "\":";
  const std::size_t at = text.find(quoted, from);
  if (at == std::string_view::npos) return std::nullopt;
  const char* begin = text.data() + at + quoted.size();
  double value = 0;
  // from_chars reads a decimal point under any locale and skips no blanks, so a value that is a
  // string or stands after a space counts as missing.
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || end == begin) return std::nullopt;
  return value;
}

// A missing key gives an empty string, which the test then treats as a line of no interest. The
// value ends at the next quote; escapes are not undone.
std::string TextAfter(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\":\"";
  const std::size_t at = text.find(quoted);
  if (at == std::string_view::npos) return {};
  const std::size_t begin = at + quoted.size();
  return std::string(text.substr(begin, text.find('"', begin) - begin));
}

// Gives the 19 characters up to the seconds, such as 2025-06-15T12:34:50, the same length the test
// cuts from the decoder's time before it compares the two.
std::string TimeOf(const Epoch& e) {
  char text[32];
  std::snprintf(text, sizeof text, "20%02d-%02d-%02dT%02d:%02d:%02d", e.year, e.month, e.day, e.hour,
                e.minute, e.second);
  return text;
}

// The ASSERT returns from this helper alone, so after a missing key the caller still compares the
// remaining fields. A tolerance of 0 asks for the exact number.
void ExpectNear(std::optional<double> decoded, double expected, double tolerance, const char* what) {
  ASSERT_TRUE(decoded.has_value()) << what << " missing";
  EXPECT_NEAR(*decoded, expected, tolerance) << what;
}

void CheckPosition(const std::string& tpv, const Epoch& e) {
  // Sentences carry minutes with seven decimals, so rounding shifts a position by at most 5e-8 /
  // 60, about 8e-10 degrees, well within 1e-8.
  ExpectNear(NumberAfter(tpv, "lat"), e.latitude, 1e-8, "lat");
  ExpectNear(NumberAfter(tpv, "lon"), e.longitude, 1e-8, "lon");
  ExpectNear(NumberAfter(tpv, "altMSL"), e.altitude, 1e-3, "altMSL");
  ExpectNear(NumberAfter(tpv, "geoidSep"), e.geoidSeparation, 1e-3, "geoidSep");
  ExpectNear(NumberAfter(tpv, "speed"), e.speedKnots * kMetresPerSecondPerKnot, 1e-3, "speed");
  // Mode 3 is a three-dimensional fix, which matches the fixed 3 the generator writes into GSA.
  ExpectNear(NumberAfter(tpv, "mode"), 3, 0, "mode");
  // The GGA quality as the decoder's status: none for a plain fix, 2 for
  // differential, 3 for a fixed and 4 for a float RTK solution.
  const std::map<int, std::optional<double>> statusOfQuality = {{1, std::nullopt}, {2, 2}, {4, 3}, {5, 4}};
  // Stops before at() would throw on a quality that has no row.
  ASSERT_EQ(statusOfQuality.count(e.quality), 1u) << "no row for quality " << e.quality;
  // Two empty optionals compare equal, so for quality 1 the status key has to be absent.
  EXPECT_EQ(NumberAfter(tpv, "status"), statusOfQuality.at(e.quality)) << "quality " << e.quality;
  ExpectNear(NumberAfter(tpv, "track"), e.course, 1e-3, "track");
  // A variation of 0 is taken as none given: the decoder puts in one of its own model.
  if (e.variation != 0) ExpectNear(NumberAfter(tpv, "magvar"), e.variation, 1e-3, "magvar");
}

// Satellites have to come back in the order they were sent: `at` only moves forward, from one
// satellite object to the next.
void CheckSky(const std::string& sky, const Epoch& e) {
  ExpectNear(NumberAfter(sky, "pdop"), e.pdop, 1e-3, "pdop");
  ExpectNear(NumberAfter(sky, "hdop"), e.hdop, 1e-3, "hdop");
  ExpectNear(NumberAfter(sky, "vdop"), e.vdop, 1e-3, "vdop");
  std::size_t at = 0;
  for (const auto& s : e.satellites) {
    SCOPED_TRACE("satellite " + std::to_string(s.number));
    at = sky.find("{\"PRN\":", at);
    ASSERT_NE(at, std::string::npos);
    ExpectNear(NumberAfter(sky, "PRN", at), s.number, 0, "PRN");
    // GSV carries whole numbers with the fraction cut off, hence trunc and a tolerance of 0.
    ExpectNear(NumberAfter(sky, "el", at), std::trunc(s.elevation), 0, "el");
    ExpectNear(NumberAfter(sky, "az", at), std::trunc(s.azimuth), 0, "az");
    ExpectNear(NumberAfter(sky, "ss", at), std::trunc(s.snr), 0, "ss");
    const std::size_t used = sky.find("\"used\":", at);
    ASSERT_NE(used, std::string::npos);
    // The key with its quotes and colon is 7 characters long, so the value starts at used + 7.
    EXPECT_EQ(sky.compare(used + 7, 4, "true") == 0, s.used);
    // Steps off the start of this object, or the next search would find the same satellite again.
    ++at;
  }
  EXPECT_EQ(sky.find("{\"PRN\":", at), std::string::npos) << "more satellites than were sent";
}

TEST(NmeaGeneratorDecoded, GpsdecodeReadsBackEverySecondAsItWasGiven) {
  std::string why;
  const std::optional<Decoder> decoder = FindDecoder(why);
  if (!decoder) GTEST_SKIP() << why;

  const auto generator = CreateNmeaGenerator();
  std::string input;
  for (const Epoch& e : kEpochs)
    for (const std::string& sentence : nmea_output_epochs::EpochSentences(*generator, e)) input += sentence;
  // A decoder reports an epoch once the next one begins: one RMC more closes the last.
  Epoch closing = kEpochs.back();
  // The last epoch is at second 54, so the closing RMC is at 55. Its position may or may not be
  // reported, and the check for unsent seconds allows for it.
  closing.second += 1;
  input += nmea_output_epochs::EpochSentences(*generator, closing).front();

  testsupport::TempDir dir;
  testsupport::WriteText(dir.file("generated.nmea"), input);
  const DecoderRun run = Decode(*decoder, dir.file("generated.nmea"));
  ASSERT_TRUE(run.finished) << decoder->program << " did not end within the limit or failed; it wrote:\n"
                            << run.out;

  // A second reported more than once keeps its last line.
  std::map<std::string, std::string> positionBySecond;
  std::vector<std::string> skies;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string kind = TextAfter(line, "class");
    if (kind == "TPV") {
      const std::string time = TextAfter(line, "time");
      if (time.size() >= 19) positionBySecond[time.substr(0, 19)] = line;
    } else if (kind == "SKY" && line.find("\"satellites\"") != std::string::npos) {
      skies.push_back(line);
    }
  }

  // Each second is reported, apart perhaps from the first, which the decoder
  // may take to learn where a cycle begins.
  for (std::size_t k = 0; k < kEpochs.size(); ++k) {
    const auto found = positionBySecond.find(TimeOf(kEpochs[k]));
    if (found == positionBySecond.end()) {
      EXPECT_EQ(k, 0u) << "no position for " << TimeOf(kEpochs[k]) << " in\n" << run.out;
      continue;
    }
    SCOPED_TRACE(found->second);
    CheckPosition(found->second, kEpochs[k]);
  }
  for (const auto& [second, tpv] : positionBySecond) {
    bool sent = false;
    for (const Epoch& e : kEpochs) sent = sent || TimeOf(e) == second;
    EXPECT_TRUE(sent || second == TimeOf(closing)) << "a second that was not sent: " << tpv;
  }

  // With five epochs at least four lists are needed, as the first may be missing.
  ASSERT_GE(skies.size(), kEpochs.size() - 1) << run.out;
  // Lists are matched with epochs by order alone. The DOPs change at the third and the fifth
  // epoch, so a shifted list would not pass.
  for (std::size_t k = 0; k < skies.size() && k < kEpochs.size(); ++k) {
    SCOPED_TRACE(skies[k]);
    CheckSky(skies[k], kEpochs[k]);
  }
}

}  // namespace
