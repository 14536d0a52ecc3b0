/*
 * Answers small product queries by passing them on to the data folder, the connection probe or one
 * mutex-guarded block of answers.
 */
#include "platform/qf_utils.h"

#include <mutex>

#include "platform/app_settings.h"
#include "platform/data_folder.h"
#include "platform/text_codec.h"

namespace {

struct AnswerState {
  std::mutex lock;
  platform::ProductAnswers answers;
};

AnswerState& Answers() {
  static AnswerState* state = new AnswerState;  // never freed: drivers may ask while the process exits
  return *state;
}

}  // namespace

namespace platform {

ProductAnswers GetProductAnswers() {
  AnswerState& s = Answers();
  std::scoped_lock guard(s.lock);
  return s.answers;
}

// Replaces the whole block. To change one answer, start from GetProductAnswers, or the other is
// overwritten as well.
void SetProductAnswers(const ProductAnswers& answers) {
  AnswerState& s = Answers();
  std::scoped_lock guard(s.lock);
  s.answers = answers;
}

}  // namespace platform

namespace qfutils {

std::wstring GetDataFolder() { return platform::Utf8ToWide(platform::DataFolder()); }

std::wstring GetSimulatorFolder() { return platform::Utf8ToWide(platform::DataFile("/sim")); }

int GetMeasurementModeCode() { return GetConnectionProbeCode(); }

bool UsesReferenceText() { return platform::GetProductAnswers().referenceText; }

// With the default limit 2.0, model 5 at version 2.0 answers yes and at 1.9 no; model 0 answers no
// whatever its version. The letter plays no part.
bool IsNewRemoteUnitGeneration(const RemoteUnitVersion& version) {
  // NaN compares false: a broken version answers no.
  return version.model != 0 && version.version >= platform::GetProductAnswers().firstNewRemoteUnitVersion;
}

}  // namespace qfutils
