// SPDX-License-Identifier: MIT
// The headless view: no drawing, fixed text metrics, popups answered by the
// model from the answer queue, an idle wait on a condition variable.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "model.h"
#include "view.h"

namespace ui::detail {

namespace {

// Standard font: every character 7 px wide, every line 13 px high.
constexpr int kCharWidth = 7;
constexpr int kLineHeight = 13;

class HeadlessView final : public View {
 public:
  void PanelCreated(int) override {}
  void PanelChanged(int, int) override {}
  void PanelDiscarded(int) override {}
  void ControlCreated(int, int) override {}
  void ControlChanged(int, int, int, int, std::size_t) override {}
  void ControlDiscarded(int, int) override {}
  void DrawingOrderChanged(int) override {}

  int ListRowHeight(int, int) override { return kLineHeight; }
  void MeasureText(const char* text, int font, int* height, int* width) override {
    int lines = 1;
    size_t longest = 0, current = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
      if (*p == '\n') {
        ++lines;
        longest = std::max(longest, current);
        current = 0;
      } else {
        ++current;
      }
    }
    longest = std::max(longest, current);
    *height = lines * kLineHeight;
    *width = static_cast<int>(std::min<size_t>(longest, 4000)) * kCharWidth;
    (void)font;
  }

  // The model answers popups from the queue before it asks the view; what
  // reaches the view has no answer.
  int MessagePopup(const char*, const char*) override { return 0; }
  int ConfirmPopup(const char*, const char*) override { return UI_ERR_NO_ANSWER; }
  int RunPopupMenu(int, int, int, int, int, int, int, int, int) override {
    return UI_ERR_NO_ANSWER;
  }
  void MouseState(int* leftDown, int* rightDown, int* x, int* y) override {
    *leftDown = 0;
    *rightDown = 0;
    *x = 0;
    *y = 0;
  }

  void WaitForWork(int timeoutMs) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs < 0) {
      cv_.wait(lock, [&] { return woken_; });
    } else if (timeoutMs > 0) {
      cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return woken_; });
    }
    woken_ = false;
  }
  void ProcessViewEvents() override {}
  void DrawNow() override {}
  void Wake() override {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace

std::unique_ptr<View> CreateHeadlessView() { return std::make_unique<HeadlessView>(); }

}  // namespace ui::detail
