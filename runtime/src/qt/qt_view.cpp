// The Qt 6 Widgets view: mirrors the model's panels and controls in real
// widgets and feeds user input back through the model's Input* functions,
// so that a click in a window and a scripted click are the same event.
//
// Widgets are made and changed only from the View calls; they hold no state
// that the model does not have. Discarded widgets are hidden at once and
// deleted later, when no input handler of ours is on the stack (a callback
// may discard the very panel whose button it serves).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEventLoop>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "model.h"
#include "qt/qt_display.h"
#include "qt/qt_list.h"
#include "qt/qt_widgets.h"
#include "state.h"
#include "view.h"

namespace ui::detail::qt {
namespace {

QString FromModel(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// "__" marks the mnemonic character; Qt wants "&", and a literal "&" doubled.
QString MnemonicText(const std::string& text) {
  const QString in = FromModel(text);
  QString out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] == '&') {
      out += "&&";
    } else if (in[i] == '_' && i + 1 < in.size() && in[i + 1] == '_') {
      out += '&';
      ++i;
    } else {
      out += in[i];
    }
  }
  return out;
}

uint64_t Key(int panel, int control) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(panel)) << 32) |
         static_cast<uint32_t>(control);
}
int KeyPanel(uint64_t key) { return static_cast<int>(static_cast<uint32_t>(key >> 32)); }
int KeyControl(uint64_t key) { return static_cast<int>(static_cast<uint32_t>(key)); }

// Kinds that show their label as a caption above the control.
bool HasCaption(int kind) {
  return kind == UI_KIND_NUMERIC || kind == UI_KIND_STRING || kind == UI_KIND_TEXTBOX ||
         kind == UI_KIND_LIST || kind == UI_KIND_RING || kind == UI_KIND_BOX;
}

// Kinds whose left click does the control's own action in the model
// (InputClick flips a toggle, switches a radio on, commits a button); their
// widgets must not act on the mouse themselves.
bool ClickActs(int kind) {
  return kind == UI_KIND_BUTTON || kind == UI_KIND_TOGGLE || kind == UI_KIND_RADIO;
}

void SetRole(QPalette* pal, QPalette::ColorRole role, const QColor& c) {
  pal->setColor(QPalette::Active, role, c);
  pal->setColor(QPalette::Inactive, role, c);
}

// Dimmed text stays readable: the text colour three fifths of the way to
// the background it stands on, so it reads as dimmed and still says what it
// is (Qt's own disabled grey, #bebebe, all but vanishes on a #c0c0c0 panel).
QColor DimmedText(const QColor& text, const QColor& back) {
  auto mix = [](int t, int b) { return (2 * t + 3 * b) / 5; };
  return QColor(mix(text.red(), back.red()), mix(text.green(), back.green()), mix(text.blue(), back.blue()));
}

// Sets the dimmed colour of every text role from its colour and background.
void SetDimmedText(QPalette* pal) {
  static constexpr std::pair<QPalette::ColorRole, QPalette::ColorRole> kRoles[] = {
      {QPalette::WindowText, QPalette::Window},
      {QPalette::Text, QPalette::Base},
      {QPalette::ButtonText, QPalette::Button},
  };
  for (const auto& [text, back] : kRoles) {
    pal->setColor(QPalette::Disabled, text,
                  DimmedText(pal->color(QPalette::Active, text), pal->color(QPalette::Disabled, back)));
  }
}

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

struct PanelEntry {
  PanelSurface* surface = nullptr;
  PanelFrame* frame = nullptr;  // child panels only
  QWidget* outer = nullptr;     // the frame for child panels, else the surface
  std::unordered_map<int, ControlEntry> controls;
};

struct Pending {
  bool text = false;
  bool items = false;
};

class QtView;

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
  int MessagePopup(const char* title, const char* text) override;
  int ConfirmPopup(const char* title, const char* text) override;
  int RunPopupMenu(int menuBar, int menu, int panel, int top, int left, int areaTop, int areaLeft,
                   int areaHeight, int areaWidth) override;
  void MouseState(int* leftDown, int* rightDown, int* x, int* y) override;
  void WaitForWork(int timeoutMs) override;
  void ProcessViewEvents() override;
  void DrawNow() override;
  void Wake() override;

  void OnWake();
  void OnFlush();
  bool FilterInput(QObject* obj, QEvent* e);
  bool FilterKey(QObject* obj, QKeyEvent* e);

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
  void MakeControl(int panel, const Panel& p, const Control& c, PanelEntry& pe);
  void Watch(QWidget* w, int panel, int control);
  void ApplyAll(const Panel& p, const Control& c, ControlEntry& e);
  void ApplyGeometry(const Control& c, ControlEntry& e);
  void ApplyColors(const Panel& p, const Control& c, ControlEntry& e);
  void ApplyFont(const Control& c, ControlEntry& e);
  void ApplyLabel(const Control& c, ControlEntry& e);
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
  void UserValue(int panel, int control, int64_t value, bool commit);
  void UserText(int panel, int control, const QString& text);
  void UserIndex(int panel, int control, int index);
  void UserClose(int panel);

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
  bool inWake_ = false;
  int wakeType_ = 0;

  std::unique_ptr<InputFilter> filter_;
  std::unordered_map<int, PanelEntry> panels_;
  std::unordered_map<QObject*, uint64_t> watched_;  // widget or inner part -> panel, control
  std::unordered_map<uint64_t, Pending> pending_;
  std::vector<QPointer<QWidget>> graveyard_;
  std::vector<QEventLoop*> waitLoops_;
  int busy_ = 0;
  quint64 lastPressTime_ = 0;
  bool lastPressByControl_ = false;
  bool pressing_ = false;  // a press is being handed to the model
};

bool Receiver::event(QEvent* e) {
  if (e->type() == wakeType_) {
    view_->OnWake();
    return true;
  }
  return QObject::event(e);
}

bool InputFilter::eventFilter(QObject* obj, QEvent* e) { return view_->FilterInput(obj, e); }

// ---------------------------------------------------------------- set-up

QtView::QtView(int argc, char** argv) {
  if (argc > 0 && argv != nullptr) {
    for (int i = 0; i < argc; ++i) argStore_.emplace_back(argv[i] != nullptr ? argv[i] : "");
  } else {
    argStore_.emplace_back("morven");
  }
  for (auto& s : argStore_) argv_.push_back(s.data());
  argv_.push_back(nullptr);
  argc_ = static_cast<int>(argStore_.size());
}

QtView::~QtView() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    delete receiver_;
    receiver_ = nullptr;
  }
  for (auto& [id, e] : panels_) {
    if (e.outer != nullptr) graveyard_.emplace_back(e.outer);
  }
  panels_.clear();
  watched_.clear();
  pending_.clear();
  // Top-level windows first; deleting one takes its children along.
  for (auto& w : graveyard_) {
    if (w && w->parentWidget() == nullptr) delete w.data();
  }
  for (auto& w : graveyard_) delete w.data();
  graveyard_.clear();
  filter_.reset();
  delete flushTimer_;
  if (ownApp_ != nullptr) {
    delete ownApp_;
    KeepThreadDataPastExit();
  }
}

// Qt takes the first thread that used it for the process's main thread and,
// at exit, lets go of that thread's data once more, as if the thread still
// ran. A UI thread that ends before the process does (a library's own UI
// thread) has let go of it already, and the objects Qt made on it that live
// until exit (the platform plugin's instance) would then be destroyed over
// freed memory. An object made here and never deleted holds one reference
// more; it stays reachable, in a list that is never freed either.
void QtView::KeepThreadDataPastExit() {
  if (getpid() == static_cast<pid_t>(syscall(SYS_gettid))) return;  // the process's main thread
  static std::mutex mutex;
  static auto* anchors = new std::vector<QObject*>;
  std::lock_guard<std::mutex> lock(mutex);
  anchors->push_back(new QObject);
}

// The application object is made on the UI thread when it is first needed:
// the UI role may move to another thread after the view was created.
void QtView::EnsureApp() {
  if (appReady_) return;
  appReady_ = true;
  if (QCoreApplication::instance() == nullptr) ownApp_ = new QApplication(argc_, argv_.data());
  QApplication::setQuitOnLastWindowClosed(false);
  wakeType_ = QEvent::registerEventType();
  flushTimer_ = new QTimer();
  flushTimer_->setSingleShot(true);
  flushTimer_->setInterval(kFrameMs);
  QObject::connect(flushTimer_, &QTimer::timeout, flushTimer_, [this] { OnFlush(); });
  filter_ = std::make_unique<InputFilter>(this);
  bool wakeNow = false;
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    receiver_ = new Receiver(this, wakeType_);
    wakeNow = wakeBeforeApp_;
  }
  if (wakeNow) Wake();
}

PanelEntry* QtView::Entry(int panel) {
  auto it = panels_.find(panel);
  return it == panels_.end() ? nullptr : &it->second;
}

ControlEntry* QtView::Entry(int panel, int control) {
  PanelEntry* p = Entry(panel);
  if (p == nullptr) return nullptr;
  auto it = p->controls.find(control);
  return it == p->controls.end() ? nullptr : &it->second;
}

QWidget* QtView::PopupParent() const {
  QWidget* w = QApplication::activeWindow();
  return w != nullptr && w->isVisible() ? w : nullptr;
}

QFont QtView::FontFor(const std::string& name, bool bold) const {
  // "" and "CRDialog" are the standard dialog font: the application font.
  // "CRFixed" is the system's fixed-pitch font at the application font's
  // size, so that escapes and columns of data line up.
  QFont f = QApplication::font();
  if (name == "CRFixed") {
    const QFont app = f;
    f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    if (app.pointSizeF() > 0) f.setPointSizeF(app.pointSizeF());
    else if (app.pixelSize() > 0) f.setPixelSize(app.pixelSize());
  } else if (!name.empty() && name != "CRDialog") {
    f.setFamily(FromModel(name));
  }
  f.setBold(bold);
  return f;
}

// ---------------------------------------------------------------- panels

void QtView::PanelCreated(int panel) {
  EnsureApp();
  const Panel* p = FindPanel(panel);
  if (p == nullptr || panels_.count(panel) != 0) return;
  PanelEntry& e = panels_[panel];
  PanelEntry* parent = p->parent != 0 ? Entry(p->parent) : nullptr;
  if (parent != nullptr) {
    e.frame = new PanelFrame(parent->surface);
    e.surface = new PanelSurface(e.frame, panel);
    e.outer = e.frame;
  } else {
    e.surface = new PanelSurface(nullptr, panel);
    e.outer = e.surface;
    // A panel has the size the model gives it: no maximise button (the
    // fixed size, ApplyPanelGeometry, keeps the window manager from
    // resizing it).
    e.surface->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint);
    e.surface->setAttribute(Qt::WA_DeleteOnClose, false);
    e.surface->onCloseRequest = [this, panel] { UserClose(panel); };
    e.surface->onMoved = [this, panel](QPoint at) { UserMoved(panel, at); };
  }
  e.surface->setObjectName(QStringLiteral("morven-panel-%1").arg(panel));
  e.outer->hide();
  // Clicks on the panel's own area reach the panel callback (control 0).
  Watch(e.surface, panel, 0);
  ApplyPanel(panel, *p, e, 0);
  for (const auto& [id, c] : p->controls) MakeControl(panel, *p, *c, e);
  DrawingOrderChanged(panel);
}

void QtView::ApplyPanelFrame(const Panel& p, PanelEntry& e) {
  if (e.frame != nullptr) {
    switch (p.frameStyle) {
      case 0:
        e.frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        e.frame->setLineWidth(2);
        break;
      case 1:
        e.frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        e.frame->setLineWidth(1);
        break;
      default:  // 4: the page look, part of its parent
        e.frame->setFrameStyle(QFrame::NoFrame);
        break;
    }
    const bool strip = p.titleBarVisible && (p.frameStyle == 0 || p.frameStyle == 1);
    e.frame->SetTitle(FromModel(p.title), strip);
    return;
  }
  QWidget* w = e.surface;
  w->setWindowTitle(FromModel(p.title));
  const bool frameless = !p.titleBarVisible;
  if (w->windowFlags().testFlag(Qt::FramelessWindowHint) != frameless) {
    const bool shown = w->isVisible();
    w->setWindowFlag(Qt::FramelessWindowHint, frameless);
    if (shown) w->show();
  }
}

void QtView::ApplyPanelGeometry(const Panel& p, PanelEntry& e) {
  if (e.frame == nullptr) {
    // A window's geometry is its client area, as the model's is; the user
    // cannot resize it.
    const int w = std::max(1, p.width), h = std::max(1, p.height);
    e.surface->setFixedSize(w, h);
    e.surface->setGeometry(p.left, p.top, w, h);
    return;
  }
  const int fw = e.frame->frameWidth();
  const int th = e.frame->TitleHeight();
  e.frame->setGeometry(p.left - fw, p.top - fw - th, std::max(0, p.width) + 2 * fw,
                       std::max(0, p.height) + 2 * fw + th);
  e.surface->setGeometry(fw, fw + th, std::max(0, p.width), std::max(0, p.height));
}

void QtView::ApplyPanelVisible(const Panel& p, PanelEntry& e) {
  if (p.visible) {
    e.outer->show();
    e.outer->raise();
  } else {
    e.outer->hide();
  }
}

void QtView::ApplyPanel(int panel, const Panel& p, PanelEntry& e, int attr) {
  switch (attr) {
    case UI_PANEL_BACKCOLOR: {
      QPalette pal = e.surface->palette();
      pal.setColor(QPalette::Window, RgbColor(p.backColor));
      e.surface->setPalette(pal);
      // Dimmed texts follow the background they stand on.
      for (auto& [id, ce] : e.controls) {
        if (const Control* c = FindControl(panel, id); c != nullptr && ce.widget != nullptr) ApplyColors(p, *c, ce);
      }
      return;
    }
    case UI_PANEL_TITLE:
    case UI_PANEL_TITLEBAR_VISIBLE:
    case UI_PANEL_FRAME_STYLE:
      ApplyPanelFrame(p, e);
      ApplyPanelGeometry(p, e);
      return;
    case UI_PANEL_TOP:
    case UI_PANEL_LEFT:
    case UI_PANEL_WIDTH:
    case UI_PANEL_HEIGHT:
      ApplyPanelGeometry(p, e);
      return;
    case UI_PANEL_VISIBLE:
      ApplyPanelVisible(p, e);
      return;
    case UI_PANEL_DIMMED:
      for (auto& [id, ce] : e.controls) {
        if (const Control* c = FindControl(panel, id)) ApplyEnabled(p, *c, ce);
      }
      return;
    case UI_PANEL_CALLBACK_DATA:
    case UI_PANEL_CALLBACK:
      return;
    default: {
      QPalette pal = e.surface->palette();
      pal.setColor(QPalette::Window, RgbColor(p.backColor));
      e.surface->setPalette(pal);
      ApplyPanelFrame(p, e);
      ApplyPanelGeometry(p, e);
      ApplyPanelVisible(p, e);
      return;
    }
  }
}

void QtView::PanelChanged(int panel, int attr) {
  const Panel* p = FindPanel(panel);
  PanelEntry* e = Entry(panel);
  if (p == nullptr || e == nullptr) return;
  ApplyPanel(panel, *p, *e, attr);
}

void QtView::PanelDiscarded(int panel) {
  PanelEntry* e = Entry(panel);
  if (e == nullptr) return;
  for (auto& [id, ce] : e->controls) {
    if (ce.widget != nullptr) Unwatch(ce.widget);
    pending_.erase(Key(panel, id));
  }
  Unwatch(e->surface);
  e->surface->onCloseRequest = nullptr;
  e->surface->onMoved = nullptr;
  Bury(e->outer);
  panels_.erase(panel);
}

// ---------------------------------------------------------------- controls

void QtView::Watch(QWidget* w, int panel, int control) {
  const uint64_t key = Key(panel, control);
  auto add = [&](QWidget* x) {
    x->installEventFilter(filter_.get());
    watched_[x] = key;
    x->setContextMenuPolicy(Qt::NoContextMenu);
  };
  add(w);
  if (control == 0) return;  // a panel surface: its controls are watched apart
  for (QWidget* child : w->findChildren<QWidget*>()) add(child);
}

void QtView::Unwatch(QWidget* w) {
  watched_.erase(w);
  for (QWidget* child : w->findChildren<QWidget*>()) watched_.erase(child);
}

void QtView::MakeControl(int panel, const Panel& p, const Control& c, PanelEntry& pe) {
  if (pe.controls.count(c.id) != 0) return;
  ControlEntry& e = pe.controls[c.id];
  e.key = Key(panel, c.id);
  e.kind = c.kind;
  QWidget* parent = pe.surface;
  const int control = c.id;
  switch (c.kind) {
    case UI_KIND_NUMERIC: {
      auto* w = new NumericBox(parent);
      w->onEntered = [this, panel, control](int64_t v) { UserValue(panel, control, v, true); };
      e.widget = w;
      break;
    }
    case UI_KIND_STRING: {
      auto* w = new QLineEdit(parent);
      // The model holds text of any length; Qt's default limit (32767)
      // would cut a long entry or paste, and setText, silently.
      w->setMaxLength(std::numeric_limits<int>::max());
      QObject::connect(w, &QLineEdit::textEdited, w, [this, panel, control](const QString& t) {
        if (ControlEntry* ce = Entry(panel, control)) ce->userDirty = true;
        UserText(panel, control, t);
      });
      // Enter commits with event data 1 set to 1 (returnPressed comes
      // before editingFinished); leaving the field after an edit commits
      // with 0.
      QObject::connect(w, &QLineEdit::returnPressed, w, [this, panel, control, w] {
        ControlEntry* ce = Entry(panel, control);
        if (ce == nullptr || w->isReadOnly()) return;
        ce->userDirty = false;
        UserCommit(panel, control, 1);
      });
      QObject::connect(w, &QLineEdit::editingFinished, w, [this, panel, control] {
        ControlEntry* ce = Entry(panel, control);
        if (ce == nullptr || !ce->userDirty) return;
        ce->userDirty = false;
        UserCommit(panel, control);
      });
      e.widget = w;
      break;
    }
    case UI_KIND_TEXTBOX: {
      auto* w = new TextBox(parent);
      QObject::connect(w, &QPlainTextEdit::textChanged, w, [this, panel, control, w] {
        ControlEntry* ce = Entry(panel, control);
        if (ce == nullptr || ce->syncing || w->isReadOnly()) return;
        ce->userDirty = true;
        UserText(panel, control, w->toPlainText());
      });
      e.decoder = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
      e.widget = w;
      break;
    }
    case UI_KIND_LIST: {
      // Rows are read from the model's entries when drawn: the widget holds
      // no copy of a log of millions of lines.
      auto* w = new ListBox(parent);
      w->SetRowText([panel, control](int row) -> std::string_view {
        const Control* lc = FindControl(panel, control);
        if (lc == nullptr || row < 0 || static_cast<size_t>(row) >= lc->items.size()) return {};
        return lc->items[static_cast<size_t>(row)].text;
      });
      w->onCurrentRow = [this, panel, control](int row) {
        ControlEntry* ce = Entry(panel, control);
        if (ce == nullptr || ce->syncing || row < 0) return;
        UserIndex(panel, control, row);
      };
      e.widget = w;
      break;
    }
    case UI_KIND_RING: {
      auto* w = new QComboBox(parent);
      QObject::connect(w, &QComboBox::activated, w, [this, panel, control](int index) {
        ControlEntry* ce = Entry(panel, control);
        if (ce == nullptr || ce->syncing || index < 0) return;
        UserIndex(panel, control, index);
      });
      e.widget = w;
      break;
    }
    case UI_KIND_TOGGLE:
    case UI_KIND_RADIO: {
      QAbstractButton* w = nullptr;
      if (c.kind == UI_KIND_TOGGLE) {
        w = new QCheckBox(parent);
      } else {
        auto* r = new QRadioButton(parent);
        r->setAutoExclusive(false);  // the model keeps radio groups
        w = r;
      }
      // Mouse presses are taken by the input filter; this is the keyboard.
      QObject::connect(w, &QAbstractButton::clicked, w, [this, panel, control](bool checked) {
        ControlEntry* ce = Entry(panel, control);
        if (ce == nullptr || ce->syncing) return;
        UserValue(panel, control, checked ? 1 : 0, true);
      });
      e.widget = w;
      break;
    }
    case UI_KIND_LED:
      e.widget = new Led(parent);
      break;
    case UI_KIND_BUTTON: {
      auto* w = new QPushButton(parent);
      w->setAutoDefault(false);
      QObject::connect(w, &QAbstractButton::clicked, w,
                       [this, panel, control] { UserCommit(panel, control); });
      e.widget = w;
      break;
    }
    case UI_KIND_LABEL: {
      auto* w = new QLabel(parent);
      w->setTextFormat(Qt::PlainText);
      w->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      w->setIndent(2);
      w->setMargin(0);
      w->setWordWrap(false);
      e.widget = w;
      break;
    }
    case UI_KIND_BOX:
      e.widget = new BoxFrame(parent);
      break;
    default:  // timers and unknown kinds have no widget
      return;
  }
  e.widget->setObjectName(QStringLiteral("morven-ctrl-%1-%2").arg(panel).arg(control));
  if (HasCaption(c.kind)) {
    e.caption = new QLabel(parent);
    e.caption->setTextFormat(Qt::PlainText);
    e.caption->setObjectName(QStringLiteral("morven-caption-%1-%2").arg(panel).arg(control));
  }
  Watch(e.widget, panel, control);
  ApplyAll(p, c, e);
}

void QtView::ControlCreated(int panel, int control) {
  const Panel* p = FindPanel(panel);
  const Control* c = FindControl(panel, control);
  PanelEntry* pe = Entry(panel);
  if (p == nullptr || c == nullptr || pe == nullptr) return;
  if (ControlEntry* e = Entry(panel, control)) {
    ApplyAll(*p, *c, *e);
    return;
  }
  MakeControl(panel, *p, *c, *pe);
}

void QtView::ApplyAll(const Panel& p, const Control& c, ControlEntry& e) {
  if (e.widget == nullptr) return;
  ApplyFont(c, e);
  ApplyToolTip(c, e);
  ApplyMode(c, e);
  ApplyNumericFormat(c, e);
  ApplyLabel(c, e);
  ApplyColors(p, c, e);
  ApplyGeometry(c, e);
  ApplyValue(c, e);
  if (c.kind == UI_KIND_LIST || c.kind == UI_KIND_RING) RebuildItems(c, e);
  ApplyEnabled(p, c, e);
  ApplyVisible(c, e);
}

void QtView::ApplyGeometry(const Control& c, ControlEntry& e) {
  e.widget->setGeometry(c.left, c.top, std::max(0, c.width), std::max(0, c.height));
  if (e.caption != nullptr) {
    const QSize s = e.caption->sizeHint();
    e.caption->setGeometry(c.left, c.top - s.height() - 1, s.width(), s.height());
  }
}

void QtView::ApplyColors(const Panel& p, const Control& c, ControlEntry& e) {
  QWidget* w = e.widget;
  QPalette pal = w->palette();
  const QColor text = RgbColor(c.textColor);
  const bool opaque = c.textBgColor != UI_TRANSPARENT;
  const QColor back = RgbColor(c.textBgColor);
  switch (c.kind) {
    case UI_KIND_LABEL:
      SetRole(&pal, QPalette::WindowText, text);
      if (opaque) pal.setColor(QPalette::Window, back);
      w->setAutoFillBackground(opaque);
      break;
    case UI_KIND_NUMERIC:
    case UI_KIND_STRING:
    case UI_KIND_TEXTBOX:
    case UI_KIND_LIST:
    case UI_KIND_RING:
      SetRole(&pal, QPalette::Text, text);
      SetRole(&pal, QPalette::ButtonText, text);
      if (opaque) pal.setColor(QPalette::Base, back);
      break;
    case UI_KIND_TOGGLE:
    case UI_KIND_RADIO:
    case UI_KIND_LED:
      SetRole(&pal, QPalette::WindowText, text);
      break;
    case UI_KIND_BUTTON:
      SetRole(&pal, QPalette::ButtonText, text);
      break;
    default:
      break;
  }
  (void)p;
  SetDimmedText(&pal);
  w->setPalette(pal);
  if (e.caption != nullptr) {
    QPalette cp = e.caption->palette();
    SetDimmedText(&cp);
    e.caption->setPalette(cp);
  }
}

void QtView::ApplyFont(const Control& c, ControlEntry& e) {
  e.widget->setFont(FontFor(c.font, c.bold));
}

// Inner parts (a numeric's line edit) have no tip of their own: Qt hands
// the tooltip event on to the control's widget.
void QtView::ApplyToolTip(const Control& c, ControlEntry& e) {
  e.widget->setToolTip(FromModel(c.tooltip));
}

void QtView::ApplyLabel(const Control& c, ControlEntry& e) {
  const QString label = FromModel(c.label);
  switch (c.kind) {
    case UI_KIND_BUTTON:
      static_cast<QPushButton*>(e.widget)->setText(MnemonicText(c.label));
      break;
    case UI_KIND_TOGGLE:
    case UI_KIND_RADIO:
      static_cast<QAbstractButton*>(e.widget)->setText(MnemonicText(c.label));
      break;
    case UI_KIND_LED:
      static_cast<Led*>(e.widget)->SetText(label);
      break;
    case UI_KIND_LABEL:
      static_cast<QLabel*>(e.widget)->setText(label);
      break;
    default:
      break;
  }
  if (e.caption != nullptr) {
    e.caption->setText(label);
    ApplyGeometry(c, e);
    ApplyVisible(c, e);
  }
}

void QtView::ApplyMode(const Control& c, ControlEntry& e) {
  const bool display = c.mode == UI_MODE_DISPLAY;
  switch (c.kind) {
    case UI_KIND_NUMERIC:
      static_cast<NumericBox*>(e.widget)->SetDisplayMode(display);
      break;
    case UI_KIND_STRING:
      static_cast<QLineEdit*>(e.widget)->setReadOnly(display);
      break;
    case UI_KIND_TEXTBOX: {
      auto* w = static_cast<TextBox*>(e.widget);
      if (w->isReadOnly() == display) break;
      w->SetDisplayMode(display);
      // Long lines are broken for display in one mode only.
      if (!w->document()->isEmpty()) ShowAllText(c, e);
      break;
    }
    default:
      break;
  }
}

void QtView::ApplyNumericFormat(const Control& c, ControlEntry& e) {
  if (c.kind != UI_KIND_NUMERIC) return;
  auto* w = static_cast<NumericBox*>(e.widget);
  w->SetRange(c.minValue, c.maxValue);
  w->SetFormat(c.dataType, c.format);
}

void QtView::ApplyValue(const Control& c, ControlEntry& e) {
  e.syncing = true;
  switch (c.kind) {
    case UI_KIND_NUMERIC:
      static_cast<NumericBox*>(e.widget)->SetValue(c.value, FromModel(FormatNumeric(c)));
      break;
    case UI_KIND_STRING: {
      auto* w = static_cast<QLineEdit*>(e.widget);
      const QString t = FromModel(c.text);
      if (w->text() != t) w->setText(t);
      break;
    }
    case UI_KIND_TEXTBOX:
      ShowAllText(c, e);
      break;
    case UI_KIND_TOGGLE:
    case UI_KIND_RADIO: {
      auto* w = static_cast<QAbstractButton*>(e.widget);
      if (w->isChecked() != (c.value != 0)) w->setChecked(c.value != 0);
      break;
    }
    case UI_KIND_LED:
      static_cast<Led*>(e.widget)->SetOn(c.value != 0);
      break;
    case UI_KIND_LABEL:
      static_cast<QLabel*>(e.widget)->setText(FromModel(c.label));
      ApplyGeometry(c, e);  // a label sized to its text follows it
      break;
    default:
      break;
  }
  e.syncing = false;
}

void QtView::ApplyEnabled(const Panel& p, const Control& c, ControlEntry& e) {
  const bool enabled = !(c.dimmed || p.dimmed);
  e.widget->setEnabled(enabled);
  if (e.caption != nullptr) e.caption->setEnabled(enabled);
}

void QtView::ApplyVisible(const Control& c, ControlEntry& e) {
  e.widget->setVisible(c.visible);
  if (e.caption != nullptr) e.caption->setVisible(c.visible && !c.label.empty());
}

void QtView::RebuildItems(const Control& c, ControlEntry& e) {
  e.syncing = true;
  if (c.kind == UI_KIND_RING) {
    auto* w = static_cast<QComboBox*>(e.widget);
    const int shown = w->count();
    const int n = static_cast<int>(c.items.size());
    // Entries are mostly appended: keep what is shown when it still matches.
    bool keep = shown <= n;
    for (int i = 0; keep && i < shown; ++i) keep = w->itemText(i) == FromModel(c.items[static_cast<size_t>(i)].text);
    if (!keep) w->clear();
    for (int i = keep ? shown : 0; i < n; ++i) w->addItem(FromModel(c.items[static_cast<size_t>(i)].text));
    w->setCurrentIndex(c.index);
  } else if (c.kind == UI_KIND_LIST) {
    // Entries are only ever appended or all cleared, and a clear is shown
    // as it happens (ControlChanged): the rows shown are the model's first
    // entries, and what came since is added in one go.
    auto* w = static_cast<ListBox*>(e.widget);
    const int n = static_cast<int>(std::min<size_t>(c.items.size(), std::numeric_limits<int>::max()));
    if (n < w->Rows()) w->ClearRows();
    w->AppendRows(n - w->Rows());
    w->SetCurrentRow(c.index);
  }
  e.syncing = false;
}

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

void QtView::ControlChanged(int panel, int control, int change, int attr, std::size_t appendedFrom) {
  const Panel* p = FindPanel(panel);
  const Control* c = FindControl(panel, control);
  ControlEntry* e = Entry(panel, control);
  if (p == nullptr || c == nullptr || e == nullptr || e->widget == nullptr) return;
  switch (change) {
    case CHANGE_ATTRIBUTE:
      switch (attr) {
        case UI_ATTR_DIMMED:
          ApplyEnabled(*p, *c, *e);
          break;
        case UI_ATTR_VISIBLE:
          ApplyVisible(*c, *e);
          break;
        case UI_ATTR_TEXT_COLOR:
        case UI_ATTR_TEXT_BGCOLOR:
          ApplyColors(*p, *c, *e);
          break;
        case UI_ATTR_LABEL_TEXT:
          ApplyLabel(*c, *e);
          ApplyGeometry(*c, *e);
          break;
        case UI_ATTR_TOP:
        case UI_ATTR_LEFT:
        case UI_ATTR_WIDTH:
        case UI_ATTR_HEIGHT:
        case UI_ATTR_SIZE_TO_TEXT:
          ApplyGeometry(*c, *e);
          if (attr == UI_ATTR_WIDTH) ReshowPieces(*c, *e);
          break;
        case UI_ATTR_DATA_TYPE:
        case UI_ATTR_FORMAT:
        case UI_ATTR_MIN_VALUE:
        case UI_ATTR_MAX_VALUE:
          ApplyNumericFormat(*c, *e);
          ApplyValue(*c, *e);
          break;
        case UI_ATTR_CTRL_MODE:
          ApplyMode(*c, *e);
          break;
        case UI_ATTR_TEXT_BOLD:
        case UI_ATTR_FONT:
          ApplyFont(*c, *e);
          ApplyGeometry(*c, *e);
          ReshowPieces(*c, *e);
          break;
        case UI_ATTR_ZPLANE_POSITION:
          DrawingOrderChanged(panel);
          break;
        case UI_ATTR_TOOLTIP:
          ApplyToolTip(*c, *e);
          break;
        case UI_ATTR_CALLBACK_DATA:
        case UI_ATTR_CALLBACK_FUNCTION:
        case UI_ATTR_INTERVAL:
        case UI_ATTR_ENABLED:
          break;
        default:
          ApplyAll(*p, *c, *e);
          break;
      }
      break;
    case CHANGE_VALUE:
      if (!e->fromUser) ApplyValue(*c, *e);
      break;
    case CHANGE_ITEMS:
      if (c->kind == UI_KIND_LIST) {
        // Fewer entries than rows shown: the list was cleared. Its rows go
        // now, before anything reads them; what follows comes with the flush.
        auto* w = static_cast<ListBox*>(e->widget);
        if (c->items.size() < static_cast<size_t>(w->Rows())) {
          e->syncing = true;
          w->ClearRows();
          e->syncing = false;
        }
      }
      MarkPending(panel, control, false, true);
      break;
    case CHANGE_TEXT_APPEND:
      if (e->fromUser) break;
      if (appendedFrom < e->shownBytes) {
        // Text before what is shown changed: show it whole.
        ShowAllText(*c, *e);
        break;
      }
      MarkPending(panel, control, true, false);
      break;
    case CHANGE_TEXT_RESET:
      if (e->fromUser) break;
      if (c->kind == UI_KIND_TEXTBOX) {
        pending_.erase(Key(panel, control));
        e->syncing = true;
        static_cast<TextBox*>(e->widget)->ClearText();
        e->syncing = false;
        e->shownBytes = 0;
        e->decoder = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
        e->keepTop = false;
      }
      break;
    case CHANGE_SCROLL:
      if (c->kind == UI_KIND_TEXTBOX) {
        // Text still to be shown comes in below the top.
        auto at = pending_.find(Key(panel, control));
        if (at != pending_.end() && at->second.text) e->keepTop = true;
        auto* w = static_cast<QPlainTextEdit*>(e->widget);
        QTextCursor start(w->document());
        start.movePosition(QTextCursor::Start);
        w->setTextCursor(start);
        w->verticalScrollBar()->setValue(0);
        w->horizontalScrollBar()->setValue(0);
      }
      break;
    default:
      ApplyAll(*p, *c, *e);
      break;
  }
}

void QtView::ControlDiscarded(int panel, int control) {
  PanelEntry* pe = Entry(panel);
  if (pe == nullptr) return;
  auto it = pe->controls.find(control);
  if (it == pe->controls.end()) return;
  pending_.erase(Key(panel, control));
  if (it->second.widget != nullptr) {
    Unwatch(it->second.widget);
    Bury(it->second.widget);
  }
  if (it->second.caption != nullptr) Bury(it->second.caption);
  pe->controls.erase(it);
}

// Front of the model's order is the top of the sibling stack. Controls are
// only ever lowered, so child panels stay above every control.
void QtView::DrawingOrderChanged(int panel) {
  const Panel* p = FindPanel(panel);
  PanelEntry* pe = Entry(panel);
  if (p == nullptr || pe == nullptr) return;
  for (int id : p->order) {
    auto it = pe->controls.find(id);
    if (it == pe->controls.end() || it->second.widget == nullptr) continue;
    it->second.widget->lower();
    if (it->second.caption != nullptr) it->second.caption->lower();
  }
}

void QtView::Bury(QWidget* w) {
  w->hide();
  graveyard_.emplace_back(w);
}

void QtView::Reap() {
  if (busy_ != 0 || graveyard_.empty()) return;
  std::vector<QPointer<QWidget>> dead;
  dead.swap(graveyard_);
  for (auto& w : dead) delete w.data();
}

// ---------------------------------------------------------------- input

bool QtView::FilterInput(QObject* obj, QEvent* e) {
  const QEvent::Type type = e->type();
  if (type == QEvent::KeyPress) return FilterKey(obj, static_cast<QKeyEvent*>(e));
  const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
  if (!press && type != QEvent::MouseButtonRelease && type != QEvent::FocusOut && type != QEvent::FocusIn)
    return false;
  auto it = watched_.find(obj);
  if (it == watched_.end()) return false;
  const int panel = KeyPanel(it->second);
  const int control = KeyControl(it->second);
  PanelEntry* pe = Entry(panel);
  if (pe == nullptr) return false;
  const ControlEntry* ce = control != 0 ? Entry(panel, control) : nullptr;
  if (control != 0 && ce == nullptr) return false;
  const int kind = ce != nullptr ? ce->kind : 0;

  if (type == QEvent::FocusIn) {
    // A click gives the model's focus event itself (InputClick); the
    // keyboard's moves are delivered after the event, when the focus
    // still is there: a focus move may come from inside a change the model
    // is making (a hidden widget hands its focus on).
    if (control != 0 && !pressing_) {
      QPointer<QObject> target(obj);
      QMetaObject::invokeMethod(
          filter_.get(), [this, target] { if (target) UserFocus(target.data()); }, Qt::QueuedConnection);
    }
    return false;
  }
  if (type == QEvent::FocusOut) {
    if (kind == UI_KIND_TEXTBOX && ce->userDirty) {
      Entry(panel, control)->userDirty = false;
      UserCommit(panel, control);
    }
    return false;
  }
  auto* me = static_cast<QMouseEvent*>(e);
  int button = 0;
  if (me->button() == Qt::LeftButton) button = 1;
  if (me->button() == Qt::RightButton) button = 2;
  if (button == 0) return false;
  auto* w = static_cast<QWidget*>(obj);
  if (!w->isEnabled()) return false;
  if (type == QEvent::MouseButtonRelease) return button == 1 && ClickActs(kind);

  // A press that a control did not take travels on to the panel surface;
  // it was the control's click, not the panel's.
  if (control == 0 && me->timestamp() == lastPressTime_ && lastPressByControl_) return false;
  lastPressTime_ = me->timestamp();
  lastPressByControl_ = control != 0;
  const QPoint at = w->mapTo(pe->surface, me->position().toPoint());
  Busy busy(this);
  const bool wasPressing = pressing_;
  pressing_ = true;
  struct Restore {
    bool* flag;
    bool value;
    ~Restore() { *flag = value; }
  } restore{&pressing_, wasPressing};
  if (button == 1 && ClickActs(kind)) {
    // Pressed look while the model acts; the model flips or commits.
    auto* b = static_cast<QAbstractButton*>(ce->widget);
    QPointer<QAbstractButton> guard(b);
    if (kind == UI_KIND_BUTTON) {
      b->setDown(true);
      b->repaint();
    }
    b->setFocus(Qt::MouseFocusReason);
    InputClick(panel, control, 1, at.y(), at.x());
    if (guard && kind == UI_KIND_BUTTON) b->setDown(false);
    return true;
  }
  bool swallowed = InputClick(panel, control, button, at.y(), at.x()) == 1;
  // The second press of a double click: the model has had its click; now
  // the double click itself.
  if (type == QEvent::MouseButtonDblClick && button == 1 && !swallowed && FindPanel(panel) != nullptr &&
      (control == 0 || FindControl(panel, control) != nullptr)) {
    swallowed = InputDoubleClick(panel, control, at.y(), at.x()) == 1;
  }
  // Labels, boxes and LEDs do nothing with the mouse themselves.
  return swallowed || kind == UI_KIND_LABEL || kind == UI_KIND_BOX || kind == UI_KIND_LED;
}

// Enter and Esc go to the model first (the control with the focus, then its
// panel); a key a callback swallowed goes no further, any other stays the
// widget's (a string field's Enter still commits). A key the focus widget
// leaves travels on to its parents, which are watched too; the model has
// had that press already.
bool QtView::FilterKey(QObject* obj, QKeyEvent* e) {
  int key = 0;
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) key = UI_KEY_ENTER;
  if (e->key() == Qt::Key_Escape) key = UI_KEY_ESCAPE;
  if (key == 0 || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0) return false;
  // Only the first receiver, the focus widget (or the window when nothing
  // has the focus), hands the key to the model.
  if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && focus != obj) return false;
  auto it = watched_.find(obj);
  if (it == watched_.end()) return false;
  const int panel = KeyPanel(it->second);
  const int control = KeyControl(it->second);
  if (FindPanel(panel) == nullptr || (control != 0 && FindControl(panel, control) == nullptr)) return false;
  if (!static_cast<QWidget*>(obj)->isEnabled()) return false;
  Busy busy(this);
  return InputKey(panel, control, key) == 1;
}

// A widget may report input while it is being taken down (a field losing
// the focus as its panel goes): such input has no control to go to.
void QtView::UserCommit(int panel, int control, int data1) {
  if (FindControl(panel, control) == nullptr) return;
  Busy busy(this);
  InputCommit(panel, control, data1);
}

// obj (a control's widget or an inner part of it) got the focus a moment
// ago; the model hears of it when the focus is still on that control.
void QtView::UserFocus(QObject* obj) {
  auto it = watched_.find(obj);
  if (it == watched_.end()) return;
  const uint64_t key = it->second;
  QWidget* now = QApplication::focusWidget();
  auto at = now != nullptr ? watched_.find(now) : watched_.end();
  if (at == watched_.end() || at->second != key) return;
  const int panel = KeyPanel(key), control = KeyControl(key);
  if (FindControl(panel, control) == nullptr) return;
  Busy busy(this);
  InputFocus(panel, control);
}

// The window system moved a window: the model follows. The model does not
// tell the view again, so a window manager's placement is not fought.
void QtView::UserMoved(int panel, QPoint at) {
  const Panel* p = FindPanel(panel);
  if (p == nullptr || p->parent != 0 || (p->top == at.y() && p->left == at.x())) return;
  InputMoved(panel, at.y(), at.x());
}

void QtView::UserValue(int panel, int control, int64_t value, bool commit) {
  if (FindControl(panel, control) == nullptr) return;
  Busy busy(this);
  InputValue(panel, control, value);
  // The model may have coerced the value; show what it holds.
  if (const Control* c = FindControl(panel, control)) {
    if (ControlEntry* e = Entry(panel, control)) ApplyValue(*c, *e);
  }
  if (commit && FindControl(panel, control) != nullptr) InputCommit(panel, control);
}

void QtView::UserText(int panel, int control, const QString& text) {
  ControlEntry* e = Entry(panel, control);
  if (e == nullptr || FindControl(panel, control) == nullptr) return;
  Busy busy(this);
  const QByteArray utf8 = text.toUtf8();
  e->fromUser = true;
  InputText(panel, control, utf8.constData());
  if ((e = Entry(panel, control)) != nullptr) {
    e->fromUser = false;
    if (e->kind == UI_KIND_TEXTBOX) {
      pending_.erase(Key(panel, control));
      e->shownBytes = static_cast<size_t>(utf8.size());
      e->decoder = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
    }
  }
}

void QtView::UserIndex(int panel, int control, int index) {
  if (FindControl(panel, control) == nullptr) return;
  Busy busy(this);
  InputIndex(panel, control, index);
  if (FindControl(panel, control) != nullptr) InputCommit(panel, control);
}

void QtView::UserClose(int panel) {
  if (FindPanel(panel) == nullptr) return;
  Busy busy(this);
  InputClose(panel);
}

// ---------------------------------------------------------------- text metrics

void QtView::MeasureText(const char* text, int font, int* height, int* width) {
  EnsureApp();
  const QFontMetrics fm(FontFor("", (font & FONT_BOLD) != 0));
  const QString t = QString::fromUtf8(text != nullptr ? text : "");
  int h = fm.height();
  int w = 0;
  if (!t.isEmpty()) {
    const QRect r = fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20),
                                    Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs, t);
    h = std::max(h, r.height());
    w = r.width();
  }
  // A label draws its text 2 pixels in from its left edge (QLabel indent);
  // the same on the right and one pixel above and below.
  *height = h + 2;
  *width = w + 4;
}

// ---------------------------------------------------------------- popups

int QtView::MessagePopup(const char* title, const char* text) {
  EnsureApp();
  FlushAll(false);
  QMessageBox box(QMessageBox::Information, QString::fromUtf8(title), QString::fromUtf8(text),
                  QMessageBox::Ok, PopupParent());
  box.setTextFormat(Qt::PlainText);
  Busy busy(this);
  box.exec();
  return 0;
}

int QtView::ConfirmPopup(const char* title, const char* text) {
  EnsureApp();
  FlushAll(false);
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(title), QString::fromUtf8(text),
                  QMessageBox::Yes | QMessageBox::No, PopupParent());
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  Busy busy(this);
  return box.exec() == QMessageBox::Yes ? 1 : 0;
}

int QtView::RunPopupMenu(int menuBar, int menu, int panel, int top, int left, int areaTop,
                         int areaLeft, int areaHeight, int areaWidth) {
  EnsureApp();
  FlushAll(false);
  const MenuBar* bar = FindMenuBar(menuBar);
  if (bar == nullptr) return 0;
  const Menu* m = nullptr;
  for (const Menu& x : bar->menus)
    if (x.id == menu) m = &x;
  if (m == nullptr) return 0;
  QMenu qm(PopupParent());
  for (const MenuItem& item : m->items) {
    QAction* a = qm.addAction(MnemonicText(item.text));
    a->setData(item.id);
  }
  QPoint pos = QCursor::pos();
  PanelEntry* pe = Entry(panel);
  if (pe != nullptr) {
    pos = pe->surface->mapToGlobal(QPoint(left, top));
    if (areaHeight > 0 && areaWidth > 0) {
      const QRect area(pe->surface->mapToGlobal(QPoint(areaLeft, areaTop)), QSize(areaWidth, areaHeight));
      const QSize size = qm.sizeHint();
      pos.setX(std::max(area.left(), std::min(pos.x(), area.right() + 1 - size.width())));
      pos.setY(std::max(area.top(), std::min(pos.y(), area.bottom() + 1 - size.height())));
    }
  }
  Busy busy(this);
  QAction* chosen = qm.exec(pos);
  return chosen != nullptr ? chosen->data().toInt() : 0;
}

void QtView::MouseState(int* leftDown, int* rightDown, int* x, int* y) {
  EnsureApp();
  const Qt::MouseButtons b = QGuiApplication::mouseButtons();
  const QPoint pos = QCursor::pos();
  *leftDown = b.testFlag(Qt::LeftButton) ? 1 : 0;
  *rightDown = b.testFlag(Qt::RightButton) ? 1 : 0;
  *x = pos.x();
  *y = pos.y();
}

// ---------------------------------------------------------------- event loop

void QtView::Wake() {
  std::lock_guard<std::mutex> lock(wakeMutex_);
  if (receiver_ == nullptr) {
    wakeBeforeApp_ = true;
    return;
  }
  if (wakePosted_.exchange(true)) return;
  QCoreApplication::postEvent(receiver_, new QEvent(static_cast<QEvent::Type>(wakeType_)),
                              Qt::HighEventPriority);
}

// Runs on the UI thread in whatever Qt loop is turning, the runtime's own
// wait or a popup's nested one: serves the runtime's queue, then ends the
// runtime's wait so that it looks at its timers and loops again.
void QtView::OnWake() {
  wakePosted_.store(false);
  woken_ = true;
  for (QEventLoop* loop : waitLoops_) loop->quit();
  if (&ServeQueuedWork != nullptr) {
    // Re-entered when a call it runs opens a popup of its own: work posted
    // meanwhile is served inside that popup's loop.
    ServeQueuedWork();
    return;
  }
  if (inWake_ || busy_ == 0) return;
  // Inside a popup or an input handler the runtime's loop is not turning:
  // run its pending work from here.
  inWake_ = true;
  ProcessEventsOnce();
  inWake_ = false;
}

void QtView::WaitForWork(int timeoutMs) {
  EnsureApp();
  Reap();
  if (woken_ || timeoutMs == 0) {
    woken_ = false;
    QCoreApplication::processEvents();
    return;
  }
  QEventLoop loop;
  QTimer timer;
  if (timeoutMs > 0) {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
  }
  waitLoops_.push_back(&loop);
  loop.exec();
  waitLoops_.erase(std::remove(waitLoops_.begin(), waitLoops_.end(), &loop), waitLoops_.end());
  woken_ = false;
  Reap();
}

void QtView::ProcessViewEvents() {
  EnsureApp();
  QCoreApplication::processEvents();
  Reap();
}

void QtView::DrawNow() {
  EnsureApp();
  FlushAll(true);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  Reap();
}

}  // namespace
}  // namespace ui::detail::qt

namespace ui::detail {

std::unique_ptr<View> CreateQtView(int argc, char** argv, std::string* error) {
  if (QCoreApplication::instance() == nullptr) {
    std::string why;
    if (!qt::DisplayAvailable(argc, argv, &why)) {
      if (error != nullptr) *error = why;
      return nullptr;
    }
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    if (error != nullptr) *error = "the process already runs a Qt application without widgets";
    return nullptr;
  }
  return std::make_unique<qt::QtView>(argc, argv);
}

}  // namespace ui::detail
