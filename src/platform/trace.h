#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/export.h"

// The trace: one line per call, written to the sink chosen in the settings.
// Lines are UTF-8. The sink is chosen by SONDREL_LOG ("off", "stderr" or a
// file path; default off) or by the calls below.
namespace vrnutils {

SONDREL_API void Trace(const wchar_t* format, ...);
SONDREL_API void TraceA(const char* format, ...) __attribute__((format(printf, 1, 2)));
SONDREL_API void TraceW(const wchar_t* format, ...);
SONDREL_API void TraceW2(const wchar_t* format, ...);

// One entry for a block of bytes: the prefix, the count and the bytes in hex.
// Callers mask secrets before they get here.
SONDREL_API void TraceRaw(const char* prefix, const unsigned char* data, unsigned int count);

// Called after every guard line; counts and returns.
SONDREL_API void OnGuardFailure();

// Writes "[<file> @ <line>] GUARD ERROR: (<expression>)", followed by a
// blank and the remark when one is given, and calls OnGuardFailure.
SONDREL_API void ReportGuardFailure(const char* file, int line, const char* expression,
                                    const char* remark = nullptr);

// A scope marker made from a function's signature; traces nothing.
class CScopeTrace {
 public:
  explicit CScopeTrace(const char* /*signature*/) {}
};

}  // namespace vrnutils

// Checks an internal expectation: on failure writes the guard line and yields false.
#define VRN_GUARD(cond) ((cond) ? true : (::vrnutils::ReportGuardFailure(__FILE__, __LINE__, #cond), false))
// Writes the guard line for a path that must not be reached; what is a quoted text.
#define VRN_GUARD_FAIL(what) ::vrnutils::ReportGuardFailure(__FILE__, __LINE__, #what)

namespace qfutils {
// The application's trace switch: ports copy it into their traffic-trace flag.
// Read from SONDREL_TRACE ("1" on) at first use, then set through the layer.
SONDREL_API bool IsTraceEnabled();
}  // namespace qfutils

namespace platform {

enum class TraceSinkKind { Off, StandardError, File, Callback };
using TraceCallback = std::function<void(std::string_view line)>;

SONDREL_API void SetTraceEnabled(bool on);
// Off, StandardError, or File with a path (appended to; false when it cannot be opened).
SONDREL_API bool SetTraceSink(TraceSinkKind kind, const std::string& path = {});
// Every line goes to the callback (tests capture the trace this way).
SONDREL_API void SetTraceCallback(TraceCallback callback);
SONDREL_API TraceSinkKind GetTraceSinkKind();
// Number of guard failures since the process started.
SONDREL_API std::uint64_t GuardFailureCount();
// Writes one finished line (no trailing newline) to the sink.
SONDREL_API void WriteTraceLine(std::string_view line);

}  // namespace platform
