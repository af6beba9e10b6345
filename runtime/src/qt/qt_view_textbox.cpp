// SPDX-License-Identifier: MIT
// Text boxes and the once-a-frame flush: a text box shows the model's
// text as it grows, in slices, and pending text and list changes are
// shown at the next frame rather than once per change.
#include <QScrollBar>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "qt/qt_view.h"

namespace ui::detail::qt {

// Shows the model's text from its start: cleared now, filled by the flushes
// (ProcessDrawEvents at once, the frame timer in slices).
void QtView::ShowAllText(const Control& c, ControlEntry& e) {
  auto* w = static_cast<TextBox*>(e.widget);
  const bool was = e.syncing;
  e.syncing = true;
  e.decoder = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
  w->ClearText();
  e.shownBytes = 0;
  e.syncing = was;
  if (!c.text.empty()) MarkPending(KeyPanel(e.key), KeyControl(e.key), true, false);
}

// The pieces a display-mode text box shows long lines in follow its width
// and font: shown anew when either changes.
void QtView::ReshowPieces(const Control& c, ControlEntry& e) {
  if (c.kind == UI_KIND_TEXTBOX && c.mode == UI_MODE_DISPLAY && !c.text.empty()) ShowAllText(c, e);
}

// Adds the part of the model's text that is not shown yet at the end: all
// of it, or slices of kSliceBytes until `deadline` has passed. Returns true
// when the whole text is shown.
bool QtView::AppendNewText(const Control& c, ControlEntry& e, const Deadline* deadline) {
  auto* w = static_cast<TextBox*>(e.widget);
  if (c.text.size() < e.shownBytes) {
    // The text got shorter than what is shown: show it anew.
    e.decoder = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
    e.syncing = true;
    w->ClearText();
    e.syncing = false;
    e.shownBytes = 0;
  }
  QScrollBar* bar = w->verticalScrollBar();
  while (e.shownBytes < c.text.size()) {
    const bool follow = !e.keepTop && bar->value() >= bar->maximum();
    size_t n = c.text.size() - e.shownBytes;
    if (deadline != nullptr) n = std::min(n, kSliceBytes);
    // The decoder carries a UTF-8 sequence split between two slices.
    const QString tail = (*e.decoder)(QByteArrayView(c.text.data() + e.shownBytes, static_cast<qsizetype>(n)));
    e.shownBytes += n;
    e.syncing = true;
    w->AppendText(tail);
    e.syncing = false;
    if (follow) bar->setValue(bar->maximum());
    if (e.keepTop) bar->setValue(0);
    if (deadline != nullptr && std::chrono::steady_clock::now() >= *deadline) break;
  }
  if (e.shownBytes < c.text.size()) return false;
  e.keepTop = false;
  return true;
}

void QtView::MarkPending(int panel, int control, bool text, bool items) {
  Pending& p = pending_[Key(panel, control)];
  p.text = p.text || text;
  p.items = p.items || items;
  // Shown at the next frame: a loop that appends and runs events in turn
  // repaints the box some 60 times a second, not once per append.
  if (flushTimer_ != nullptr && !flushTimer_->isActive()) flushTimer_->start(kFrameMs);
}

void QtView::FlushControl(int panel, int control, const Deadline* deadline) {
  auto it = pending_.find(Key(panel, control));
  if (it == pending_.end()) return;
  const Pending what = it->second;
  pending_.erase(it);
  const Control* c = FindControl(panel, control);
  ControlEntry* e = Entry(panel, control);
  if (c == nullptr || e == nullptr || e->widget == nullptr) return;
  if (what.items) RebuildItems(*c, *e);
  if (what.text && c->kind == UI_KIND_TEXTBOX && !AppendNewText(*c, *e, deadline))
    pending_[Key(panel, control)].text = true;
}

// whole: everything pending is shown now (drawing asked for). Otherwise the
// flush stops after kSliceMs and goes on in the next turn of the event
// loop, so that input and other events are served in between while
// megabytes of text go into a box.
void QtView::FlushAll(bool whole) {
  if (whole) {
    while (!pending_.empty()) {
      const uint64_t key = pending_.begin()->first;
      FlushControl(KeyPanel(key), KeyControl(key), nullptr);
    }
    return;
  }
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSliceMs);
  std::vector<uint64_t> keys;
  keys.reserve(pending_.size());
  for (const auto& [key, what] : pending_) keys.push_back(key);
  for (uint64_t key : keys) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    FlushControl(KeyPanel(key), KeyControl(key), &deadline);
  }
  if (!pending_.empty() && flushTimer_ != nullptr) flushTimer_->start(0);
}

void QtView::OnFlush() { FlushAll(false); }

}  // namespace ui::detail::qt
