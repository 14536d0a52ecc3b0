#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dialog_box.h"
#include "platform/window_tree.h"

namespace testsupport {

// A display back-end that plays a script: each time a modal loop runs dry,
// the next step gets the dialog and queues what the user does. When the
// script is over, the loop is told that no more input comes.
class ScriptedDisplay : public platform::DisplayBackend {
 public:
  using Step = std::function<void(platform::HWND dialog)>;

  void Then(Step step) {
    std::scoped_lock guard(lock_);
    steps_.push_back(std::move(step));
  }

  bool DialogCreated(platform::HWND dialog) override {
    std::scoped_lock guard(lock_);
    created_.push_back(dialog);
    return true;
  }

  bool WaitForInput(platform::HWND dialog) override {
    Step step;
    {
      std::scoped_lock guard(lock_);
      ++waits_;
      if (steps_.empty()) return false;
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    step(dialog);
    return true;
  }

  std::vector<platform::HWND> created() const {
    std::scoped_lock guard(lock_);
    return created_;
  }
  int waits() const {
    std::scoped_lock guard(lock_);
    return waits_;
  }

 private:
  mutable std::mutex lock_;
  std::deque<Step> steps_;
  std::vector<platform::HWND> created_;
  int waits_ = 0;
};

// Installs a scripted display for as long as it lives.
class ScopedDisplay {
 public:
  ScopedDisplay() : display_(std::make_shared<ScriptedDisplay>()) {
    platform::InstallDisplayBackend(display_);
  }
  ~ScopedDisplay() { platform::InstallDisplayBackend(nullptr); }
  ScopedDisplay(const ScopedDisplay&) = delete;
  ScopedDisplay& operator=(const ScopedDisplay&) = delete;

  ScriptedDisplay& operator*() const { return *display_; }
  ScriptedDisplay* operator->() const { return display_.get(); }

 private:
  std::shared_ptr<ScriptedDisplay> display_;
};

}  // namespace testsupport
