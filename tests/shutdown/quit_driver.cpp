// SPDX-License-Identifier: MIT
// The whole of morven (MorvenMain, linked from the host's library) in this
// process, and beside it a driver thread that does what a user does in the
// main window, through real Qt input events:
//
//   shutdown_quit_driver quit|close|signal [session] [--caller-thread]
//
// quit: a left click on Quit; close: the window manager's close request
// for the main window (a QCloseEvent on its window, which is what Qt makes
// of the WM's delete message); signal: SIGTERM to the process (no question
// follows: the sessions close as Quit answered Yes closes them). With `session`, a click on Open first opens
// the first resource of the list, and the confirmation popup that follows
// the quit is answered with a click on its Yes button.
//
// The events are posted to the windows (as the window system's are), so
// the UI thread's own loop delivers them at its ordinary level, on the
// library's UI thread in own-thread mode (morven's default) and on this
// process's first thread with --caller-thread. The driver looks at widgets
// only on the UI thread (ui::CallOnUiThread). The exit status is
// MorvenMain's, after morven's whole way out (return from main, exit
// hooks, exit handlers), or 10 when the driver could not do its part.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "morven/ui.h"

namespace {

std::atomic<bool> driverFailed{false};

void Fail(const char* what) {
  std::fprintf(stderr, "driver: %s\n", what);
  driverFailed = true;
}

// Runs fn on the UI thread until it returns true (at most 20 s); false when
// it never did.
template <class F>
bool OnUiThreadUntil(F fn) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    bool done = false;
    struct Call {
      F* fn;
      bool* done;
    } call{&fn, &done};
    ui::CallOnUiThread(
        [](void* data) {
          auto* c = static_cast<Call*>(data);
          *c->done = (*c->fn)();
        },
        &call);
    if (done) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

QWidget* Named(const QString& name) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == name) return w;
  return nullptr;
}

int HostPanel() { return ui::FindPanelByName(0, "HOST"); }

bool Shown(int panel) {
  int64_t visible = 0;
  return panel > 0 && ui::GetPanelAttribute(panel, ui::UI_PANEL_VISIBLE, &visible) >= 0 && visible;
}

// A left press and release at the middle of the widget, posted to its
// window as the window system's input arrives.
void PostClick(QWidget* target) {
  static quint64 stamp = 1000;
  QWidget* top = target->window();
  QWindow* window = top->windowHandle();
  const QPoint middle = target->rect().center();
  const QPointF local(target->mapTo(top, middle));
  const QPointF global(target->mapToGlobal(middle));
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    auto* event = new QMouseEvent(type, local, global, Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                  Qt::NoModifier);
    event->setTimestamp(stamp += 50);
    QCoreApplication::postEvent(window, event);
  }
}

QWidget* ControlWidget(int panel, const char* name) {
  int control = ui::FindCtrlByName(panel, name);
  if (control <= 0) return nullptr;
  return Named(QStringLiteral("morven-ctrl-%1-%2").arg(panel).arg(control));
}

bool ClickHostButton(const char* name) {
  int host = HostPanel();
  QWidget* button = Shown(host) ? ControlWidget(host, name) : nullptr;
  if (!button || !button->isVisible() || !button->window()->windowHandle()) return false;
  PostClick(button);
  return true;
}

bool SessionWindowShown() {
  int count = ui::ListPanels(0, nullptr, 0);
  std::vector<int> panels(static_cast<size_t>(count > 0 ? count : 0));
  if (count > 0) ui::ListPanels(0, panels.data(), count);
  for (int panel : panels) {
    char name[64] = {};
    ui::GetPanelAttributeText(panel, ui::UI_PANEL_RESOURCE_NAME, name, sizeof name);
    if (std::strcmp(name, "SESSION") == 0 && Shown(panel)) return true;
  }
  return false;
}

// The window manager asks the main window to close.
bool CloseHostWindow() {
  int host = HostPanel();
  QWidget* surface = Shown(host) ? Named(QStringLiteral("morven-panel-%1").arg(host)) : nullptr;
  if (!surface || !surface->windowHandle()) return false;
  QCoreApplication::postEvent(surface->windowHandle(), new QCloseEvent);
  return true;
}

// The confirmation popup, once it is up: a click on Yes.
bool AnswerYes() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || !box->isVisible() || !box->windowHandle()) return false;
  QAbstractButton* yes = box->button(QMessageBox::Yes);
  if (!yes) return false;
  PostClick(yes);
  return true;
}

void Drive(bool close, bool session, bool signal) {
  if (!OnUiThreadUntil([] { return Shown(HostPanel()) && ControlWidget(HostPanel(), "QUIT"); }))
    return Fail("the main window did not come up");
  if (session) {
    if (!OnUiThreadUntil([] { return ClickHostButton("OPEN"); })) return Fail("cannot click Open");
    if (!OnUiThreadUntil(SessionWindowShown)) return Fail("no session window opened");
  }
  if (signal) {
    kill(getpid(), SIGTERM);
    return;
  }
  bool (*finish)() = close ? CloseHostWindow : +[] { return ClickHostButton("QUIT"); };
  if (!OnUiThreadUntil(finish))
    return Fail(close ? "cannot close the main window" : "cannot click Quit");
  if (session && !OnUiThreadUntil(AnswerYes)) return Fail("no confirmation popup to answer");
}

}  // namespace

int main(int argc, char** argv) {
  bool close = false, session = false, callerThread = false, signal = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "close") == 0) close = true;
    if (std::strcmp(argv[i], "session") == 0) session = true;
    if (std::strcmp(argv[i], "signal") == 0) signal = true;
    if (std::strcmp(argv[i], "--caller-thread") == 0) callerThread = true;
  }
  std::vector<char*> args{argv[0]};
  std::string callerOption = "--caller-thread";
  if (callerThread) args.push_back(callerOption.data());
  args.push_back(nullptr);

  // morven takes the quit signals on a thread of its own, with every other
  // thread blocking them: so does the driver, started before it.
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
  std::thread driver(Drive, close, session, signal);
  int status = MorvenMain(static_cast<int>(args.size()) - 1, args.data());
  driver.join();
  if (driverFailed) return 10;
  return status;
}
