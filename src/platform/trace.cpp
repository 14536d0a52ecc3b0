#include "platform/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/conversions.h"
#include "platform/format.h"
#include "platform/text_codec.h"

namespace platform {
namespace {

struct TraceState {
  std::mutex lock;
  TraceSinkKind kind = TraceSinkKind::Off;
  std::FILE* file = nullptr;
  TraceCallback callback;
};

TraceState& State() {
  static TraceState* state = [] {
    auto* s = new TraceState;  // never freed: traces may run during exit
    // Read once; the library never changes the environment.
    const char* env = std::getenv("SONDREL_LOG");  // NOLINT(concurrency-mt-unsafe)
    if (env != nullptr && *env != '\0') {
      if (std::strcmp(env, "stderr") == 0) {
        s->kind = TraceSinkKind::StandardError;
      } else if (std::strcmp(env, "off") != 0) {
        s->file = std::fopen(env, "a");
        if (s->file != nullptr) s->kind = TraceSinkKind::File;
      }
    }
    return s;
  }();
  return *state;
}

std::atomic<int>& TraceSwitch() {
  static std::atomic<int> value{[] {
    const char* env = std::getenv("SONDREL_TRACE");  // NOLINT(concurrency-mt-unsafe): read once
    return env != nullptr && std::strcmp(env, "1") == 0 ? 1 : 0;
  }()};
  return value;
}

std::atomic<std::uint64_t> g_guardFailures{0};

void CloseFileLocked(TraceState& s) {
  if (s.file != nullptr) std::fclose(s.file);
  s.file = nullptr;
}

void WriteWideLine(const wchar_t* format, va_list args) {
  if (GetTraceSinkKind() == TraceSinkKind::Off) return;
  WriteTraceLine(WideToUtf8(FormatV(format, args)));
}

}  // namespace

void SetTraceEnabled(bool on) { TraceSwitch().store(on ? 1 : 0); }

bool SetTraceSink(TraceSinkKind kind, const std::string& path) {
  TraceState& s = State();
  std::scoped_lock guard(s.lock);
  CloseFileLocked(s);
  s.callback = nullptr;
  s.kind = TraceSinkKind::Off;
  if (kind == TraceSinkKind::File) {
    s.file = std::fopen(path.c_str(), "a");
    if (s.file == nullptr) return false;
  }
  if (kind == TraceSinkKind::Callback) return false;  // use SetTraceCallback
  s.kind = kind;
  return true;
}

void SetTraceCallback(TraceCallback callback) {
  TraceState& s = State();
  std::scoped_lock guard(s.lock);
  CloseFileLocked(s);
  s.kind = callback ? TraceSinkKind::Callback : TraceSinkKind::Off;
  s.callback = std::move(callback);
}

TraceSinkKind GetTraceSinkKind() {
  TraceState& s = State();
  std::scoped_lock guard(s.lock);
  return s.kind;
}

std::uint64_t GuardFailureCount() { return g_guardFailures.load(); }

void WriteTraceLine(std::string_view line) {
  TraceState& s = State();
  std::scoped_lock guard(s.lock);
  switch (s.kind) {
    case TraceSinkKind::Off:
      return;
    case TraceSinkKind::StandardError:
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      return;
    case TraceSinkKind::File:
      std::fprintf(s.file, "%.*s\n", static_cast<int>(line.size()), line.data());
      std::fflush(s.file);
      return;
    case TraceSinkKind::Callback:
      s.callback(line);
      return;
  }
}

}  // namespace platform

namespace vrnutils {

void Trace(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  platform::WriteWideLine(format, args);
  va_end(args);
}

void TraceW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  platform::WriteWideLine(format, args);
  va_end(args);
}

void TraceW2(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  platform::WriteWideLine(format, args);
  va_end(args);
}

void TraceA(const char* format, ...) {
  if (platform::GetTraceSinkKind() == platform::TraceSinkKind::Off) return;
  va_list args;
  va_start(args, format);
  std::string line = platform::FormatV(format, args);
  va_end(args);
  platform::WriteTraceLine(line);
}

void TraceRaw(const char* prefix, const unsigned char* data, unsigned int count) {
  if (platform::GetTraceSinkKind() == platform::TraceSinkKind::Off) return;
  std::string line = prefix != nullptr ? prefix : "";
  line += " [" + std::to_string(count) + "]";
  line.reserve(line.size() + std::size_t{count} * 3);
  for (unsigned int i = 0; i < count && data != nullptr; ++i) {
    line += ' ';
    line += vrnutils::HexDigitChar(data[i] >> 4);
    line += vrnutils::HexDigitChar(data[i]);
  }
  platform::WriteTraceLine(line);
}

void OnGuardFailure() { platform::g_guardFailures.fetch_add(1); }

void ReportGuardFailure(const char* file, int line, const char* expression, const char* remark) {
  const char* base = file != nullptr ? std::strrchr(file, '/') : nullptr;
  const std::wstring name = platform::Utf8ToWide(base != nullptr ? base + 1 : (file ? file : ""));
  const std::wstring expr = platform::Utf8ToWide(expression != nullptr ? expression : "");
  if (remark == nullptr) {
    Trace(L"[%ls @ %d] GUARD ERROR: (%ls)", name.c_str(), line, expr.c_str());
  } else {
    const std::wstring tail = platform::Utf8ToWide(remark);
    Trace(L"[%ls @ %d] GUARD ERROR: (%ls) %ls", name.c_str(), line, expr.c_str(), tail.c_str());
  }
  OnGuardFailure();
}

}  // namespace vrnutils

namespace qfutils {
bool IsTraceEnabled() { return platform::TraceSwitch().load() != 0; }
}  // namespace qfutils
