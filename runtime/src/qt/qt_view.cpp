// SPDX-License-Identifier: MIT
// The Qt 6 Widgets view: mirrors the model's panels and controls in real
// widgets and feeds user input back through the model's Input* functions,
// so that a click in a window and a scripted click are the same event.
//
// Widgets are made and changed only from the View calls; they hold no state
// that the model does not have. Discarded widgets are hidden at once and
// deleted later, when no input handler of ours is on the stack (a callback
// may discard the very panel whose button it serves).
//
// This file holds the view's set-up, popups and event loop; qt_view.h says
// where the rest is.
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "qt/qt_display.h"
#include "qt/qt_list.h"
#include "qt/qt_palette.h"
#include "qt/qt_view.h"
#include "state.h"

namespace ui::detail::qt {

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
  DeleteHelpWindow();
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
  paletteWatch_.reset();
  filter_.reset();
  if (placer_ != nullptr && QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->removeEventFilter(placer_.get());
  placer_.reset();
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
  // Every window has the application's icon (a window's own icon falls back
  // to it), and opens where it fits (qt_placement.h).
  if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(AppIcon());
  placer_ = std::make_unique<WindowPlacer>();
  QCoreApplication::instance()->installEventFilter(placer_.get());
  wakeType_ = QEvent::registerEventType();
  flushTimer_ = new QTimer();
  flushTimer_->setSingleShot(true);
  flushTimer_->setInterval(kFrameMs);
  QObject::connect(flushTimer_, &QTimer::timeout, flushTimer_, [this] { OnFlush(); });
  filter_ = std::make_unique<InputFilter>(this);
  paletteWatch_ = std::make_unique<PaletteWatch>([this] { SystemPaletteChanged(nullptr); });
  QCoreApplication::instance()->installEventFilter(paletteWatch_.get());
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

// ---------------------------------------------------------------- widgets taken down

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

// ---------------------------------------------------------------- text metrics

// Every window measures the same captions: a text is measured once per
// font, until the application's font changes or kMaxMeasured texts are
// kept.
void QtView::MeasureText(const char* text, int font, int* height, int* width) {
  EnsureApp();
  if (const QFont now = QApplication::font(); now != measuredIn_) {
    measured_.clear();
    measuredIn_ = now;
  }
  std::string key(1, static_cast<char>(((font & FONT_FIXED) != 0 ? 2 : 0) | ((font & FONT_BOLD) != 0 ? 1 : 0)));
  key += text != nullptr ? text : "";
  if (auto it = measured_.find(key); it != measured_.end()) {
    *height = it->second.first;
    *width = it->second.second;
    return;
  }
  const QFontMetrics fm(FontFor((font & FONT_FIXED) != 0 ? "CRFixed" : "", (font & FONT_BOLD) != 0));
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
  if (measured_.size() >= kMaxMeasured) measured_.clear();
  measured_.emplace(std::move(key), std::make_pair(*height, *width));
}

int QtView::ListRowHeight(int panel, int control) {
  // The row height is the widget's: a list on a page not shown yet gets it.
  BuildControlsOf(panel);
  ControlEntry* e = Entry(panel, control);
  auto* list = e != nullptr ? dynamic_cast<ListBox*>(e->widget) : nullptr;
  return list != nullptr ? list->RowHeight() : 0;
}

// ---------------------------------------------------------------- popups

namespace {

// While a popup's own loop turns, work posted for the UI thread is served
// by the wake event (OnWake). This timer serves it too, so that a deferred
// call posted while a popup opens never waits for the popup to close, even
// when its wake was taken before the popup's loop began.
class PopupWorkServer {
 public:
  PopupWorkServer() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [] { ServeQueuedWork(); });
    timer_.start();
  }

 private:
  QTimer timer_;
};

}  // namespace

int QtView::MessagePopup(const char* title, const char* text) {
  EnsureApp();
  FlushAll(false);
  QMessageBox box(QMessageBox::Information, QString::fromUtf8(title), QString::fromUtf8(text),
                  QMessageBox::Ok, PopupParent());
  box.setTextFormat(Qt::PlainText);
  Busy busy(this);
  PopupWorkServer serve;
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
  PopupWorkServer serve;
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
  PanelEntry* pe = Realize(panel) ? Entry(panel) : nullptr;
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
  PopupWorkServer serve;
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
  // Re-entered when a call it runs opens a popup of its own: work posted
  // meanwhile is served inside that popup's loop.
  ServeQueuedWork();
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
