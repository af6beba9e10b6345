// SPDX-License-Identifier: MIT
// The Qt view's own declarations, shared by its files: QtView and the
// entries it keeps per panel and control. qt_view.cpp holds the view's
// set-up, popups and event loop, qt_view_panels.cpp the panels,
// qt_view_controls.cpp the controls' widgets, qt_view_textbox.cpp the text
// boxes and the per-frame flush, qt_view_input.cpp input translation,
// qt_view_keys.cpp page keys and the focus order.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "model.h"
#include "qt/qt_placement.h"
#include "qt/qt_widgets.h"
#include "view.h"

namespace ui::detail::qt {

inline QString FromModel(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline uint64_t Key(int panel, int control) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(panel)) << 32) |
         static_cast<uint32_t>(control);
}

inline int KeyPanel(uint64_t key) { return static_cast<int>(static_cast<uint32_t>(key >> 32)); }

inline int KeyControl(uint64_t key) { return static_cast<int>(static_cast<uint32_t>(key)); }

// "__" marks the mnemonic character; Qt wants "&", and a literal "&" doubled.
QString MnemonicText(const std::string& text);

struct ControlEntry {
  uint64_t key = 0;  // panel and control
  int kind = 0;
  QWidget* widget = nullptr;  // nullptr for timers
  QLabel* caption = nullptr;
  // Text boxes: bytes of the model's text already shown, and the decoder
  // that carries a UTF-8 sequence split between two appends.
  size_t shownBytes = 0;
  std::unique_ptr<QStringDecoder> decoder;
  bool syncing = false;    // the widget is being changed from the model
  bool fromUser = false;   // the model is being changed from the widget
  bool userDirty = false;  // the user edited the entry since its last commit
  // Text boxes: scrolled to the top while text pending then is shown.
  bool keepTop = false;
};

// A child panel gets its widgets, and every panel its controls' widgets,
// when the panel is first shown (it and every panel up to its window
// visible in the model), or when something needs one of them before
// (ListRowHeight, a popup menu placed on the panel): until then `surface`
// is nullptr or `built` false, `controls` empty, and what the model changes
// is read from the model when the widgets are made. A window of many pages
// pays only for the pages a user has looked at.
struct PanelEntry {
  PanelSurface* surface = nullptr;  // nullptr until the panel's widgets are made
  PanelFrame* frame = nullptr;  // child panels only
  QWidget* outer = nullptr;     // the frame for child panels, else the surface
  bool built = false;           // the controls' widgets are made
  std::unordered_map<int, ControlEntry> controls;
};

// Palettes shared by widgets (QtView::CachedPalette): the widget's class,
// the control's kind (or PALETTE_CAPTION, PALETTE_SURFACE) and the colours
// of the model it is made from.
enum : int { PALETTE_CAPTION = -1, PALETTE_SURFACE = -2 };
struct PaletteKey {
  const QMetaObject* widgetClass = nullptr;
  int kind = 0;
  int textColor = 0, textBgColor = 0, panelColor = 0;
  bool operator==(const PaletteKey&) const = default;
};
struct PaletteKeyHash {
  size_t operator()(const PaletteKey& k) const {
    size_t h = std::hash<const void*>()(k.widgetClass);
    for (int v : {k.kind, k.textColor, k.textBgColor, k.panelColor}) h = h * 1000003u ^ std::hash<int>()(v);
    return h;
  }
};

struct Pending {
  bool text = false;
  bool items = false;
};

class QtView;
class HelpWindow;

// Lives on the UI thread; receives the event that Wake() posts.
class Receiver : public QObject {
 public:
  Receiver(QtView* view, int wakeType) : view_(view), wakeType_(wakeType) {}
  bool event(QEvent* e) override;

 private:
  QtView* view_;
  int wakeType_;
};

class InputFilter : public QObject {
 public:
  explicit InputFilter(QtView* view) : view_(view) {}
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  QtView* view_;
};

class QtView final : public View {
 public:
  QtView(int argc, char** argv);
  ~QtView() override;

  void PanelCreated(int panel) override;
  void PanelChanged(int panel, int attr) override;
  void PanelDiscarded(int panel) override;
  void ControlCreated(int panel, int control) override;
  void ControlChanged(int panel, int control, int change, int attr,
                      std::size_t appendedFrom) override;
  void ControlDiscarded(int panel, int control) override;
  void DrawingOrderChanged(int panel) override;
  void MeasureText(const char* text, int font, int* height, int* width) override;
  int ListRowHeight(int panel, int control) override;
  int MessagePopup(const char* title, const char* text) override;
  int ConfirmPopup(const char* title, const char* text) override;
  int RunPopupMenu(int menuBar, int menu, int panel, int top, int left, int areaTop, int areaLeft,
                   int areaHeight, int areaWidth) override;
  void MouseState(int* leftDown, int* rightDown, int* x, int* y) override;
  void WaitForWork(int timeoutMs) override;
  void ProcessViewEvents() override;
  void DrawNow() override;
  void Wake() override;

  void HelpViewerChanged() override;

  void OnWake();
  void OnFlush();
  // A user's action in the help viewer's window (qt_helpviewer.cpp).
  void UserHelp(const std::function<int()>& input);
  bool FilterInput(QObject* obj, QEvent* e);
  bool FilterKey(QObject* obj, QKeyEvent* e);
  // The keyboard of a window (qt_view_keys.cpp).
  bool FilterNavigationKey(QObject* obj, QKeyEvent* e);
  void ShowTabFocus(QObject* obj, bool focused);
  // The system's palette changed (a theme switched): a panel's surface and
  // its controls take their palettes anew.
  void SystemPaletteChanged(QObject* obj);

 private:
  // Marks our own input handlers (and the nested loops of popups) on the
  // stack; buried widgets are deleted only when none is.
  struct Busy {
    explicit Busy(QtView* v) : view(v) { ++view->busy_; }
    ~Busy() { --view->busy_; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    QtView* view;
  };

  void EnsureApp();
  static void KeepThreadDataPastExit();
  PanelEntry* Entry(int panel);
  ControlEntry* Entry(int panel, int control);
  QWidget* PopupParent() const;

  void ApplyPanel(int panel, const Panel& p, PanelEntry& e, int attr);
  void ApplyPanelFrame(const Panel& p, PanelEntry& e);
  void ApplyPanelGeometry(const Panel& p, PanelEntry& e);
  void ApplyPanelVisible(const Panel& p, PanelEntry& e);
  // True when the panel is shown: it and every panel up to its window
  // visible in the model.
  bool Shown(int panel) const;
  // Makes the widgets of a panel, and those of the panels it lies in that
  // have none yet; false when the panel is not the view's.
  bool Realize(int panel);
  void MakePanelWidgets(int panel);
  // Makes a panel's widgets and its controls' (BuildControlsOf), then those
  // of its child panels that are shown, theirs in turn (BuildControls).
  void BuildControls(int panel);
  void BuildControlsOf(int panel);
  void MakeControl(int panel, const Panel& p, const Control& c, PanelEntry& pe);
  QWidget* MakeWidget(int panel, const Control& c, QWidget* parent, ControlEntry& e);
  QWidget* MakeNumeric(int panel, int control, QWidget* parent);
  QWidget* MakeString(int panel, int control, QWidget* parent);
  QWidget* MakeTextBox(int panel, int control, QWidget* parent, ControlEntry& e);
  QWidget* MakeList(int panel, int control, QWidget* parent);
  QWidget* MakeRing(int panel, int control, QWidget* parent);
  QWidget* MakeCheckable(int panel, int control, int kind, QWidget* parent);
  QWidget* MakeButton(int panel, int control, QWidget* parent);
  void Watch(QWidget* w, int panel, int control);
  void ApplyAll(const Panel& p, const Control& c, ControlEntry& e);
  void ApplyGeometry(const Control& c, ControlEntry& e);
  void ApplyColors(const Panel& p, const Control& c, ControlEntry& e);
  static QPalette MakePalette(const QWidget* w, int kind, int textColor, int textBgColor, int panelColor);
  const QPalette& CachedPalette(const QWidget* w, int kind, int textColor, int textBgColor, int panelColor);
  void ApplyFont(const Control& c, ControlEntry& e);
  void ApplyLabel(const Control& c, ControlEntry& e);
  bool MakeCaption(const Control& c, ControlEntry& e);
  void ApplyToolTip(const Control& c, ControlEntry& e);
  void ApplyMode(const Control& c, ControlEntry& e);
  void ApplyNumericFormat(const Control& c, ControlEntry& e);
  void ApplyValue(const Control& c, ControlEntry& e);
  void ApplyEnabled(const Panel& p, const Control& c, ControlEntry& e);
  void ApplyVisible(const Control& c, ControlEntry& e);
  void RebuildItems(const Control& c, ControlEntry& e);
  void ShowAllText(const Control& c, ControlEntry& e);
  void ReshowPieces(const Control& c, ControlEntry& e);
  using Deadline = std::chrono::steady_clock::time_point;
  bool AppendNewText(const Control& c, ControlEntry& e, const Deadline* deadline);
  void FlushControl(int panel, int control, const Deadline* deadline);
  void FlushAll(bool whole);
  void MarkPending(int panel, int control, bool text, bool items);
  void Bury(QWidget* w);
  void Unwatch(QWidget* w);
  void Reap();
  QFont FontFor(const std::string& name, bool bold) const;

  // Input from the widgets, into the model.
  void UserCommit(int panel, int control, int data1 = 0);
  void UserFocus(QObject* obj);
  void UserMoved(int panel, QPoint at);
  void UserResized(int panel, QSize size);
  void UserValue(int panel, int control, int64_t value, bool commit);
  void UserText(int panel, int control, const QString& text);
  void UserIndex(int panel, int control, int index);
  void UserClose(int panel);
  std::vector<QWidget*> FocusChain(int root);
  bool FocusKey(QObject* obj, int* panel, int* control) const;
  void FocusFirstIn(int panel, QWidget* otherwise);
  void KeepFocusWhileDimmed(QWidget* w);
  void RestoreFocusAfterDimmed(QWidget* w);
  // The widget that had the focus when the model dimmed it (a panel dimmed
  // during a blocking call): it gets the focus back when undimmed.
  QPointer<QWidget> dimmedFocus_;
  bool paletteRefreshPosted_ = false;
  std::unique_ptr<QObject> paletteWatch_;  // a PaletteWatch on the application

  std::vector<std::string> argStore_;
  std::vector<char*> argv_;
  int argc_ = 0;
  QApplication* ownApp_ = nullptr;
  bool appReady_ = false;

  std::mutex wakeMutex_;
  Receiver* receiver_ = nullptr;  // read by Wake() under wakeMutex_
  bool wakeBeforeApp_ = false;    // under wakeMutex_
  std::atomic<bool> wakePosted_{false};
  bool woken_ = false;
  QTimer* flushTimer_ = nullptr;
  static constexpr int kFrameMs = 16;
  // Text boxes take long texts in slices: kSliceBytes at a time until
  // kSliceMs have passed, then the event loop turns.
  static constexpr size_t kSliceBytes = 256 * 1024;
  static constexpr int kSliceMs = 20;
  int wakeType_ = 0;

  std::unique_ptr<InputFilter> filter_;
  std::unique_ptr<WindowPlacer> placer_;
  std::unordered_map<int, PanelEntry> panels_;
  std::unordered_map<QObject*, uint64_t> watched_;  // widget or inner part -> panel, control
  std::unordered_map<uint64_t, Pending> pending_;
  std::unordered_map<PaletteKey, QPalette, PaletteKeyHash> palettes_;
  // MeasureText's results by font code and text, in the application font
  // `measuredIn_`.
  std::unordered_map<std::string, std::pair<int, int>> measured_;
  QFont measuredIn_;
  static constexpr size_t kMaxMeasured = 4096;
  static constexpr size_t kMaxPalettes = 512;
  std::vector<QPointer<QWidget>> graveyard_;
  std::vector<QEventLoop*> waitLoops_;
  int busy_ = 0;
  quint64 lastPressTime_ = 0;
  quint64 lastCountedPress_ = 0;  // the press last counted for ui::GetInputCounts
  bool lastPressByControl_ = false;
  bool pressing_ = false;  // a press is being handed to the model
  HelpWindow* helpWindow_ = nullptr;  // the help viewer's window, made when it first opens
  void DeleteHelpWindow();
};

}  // namespace ui::detail::qt
