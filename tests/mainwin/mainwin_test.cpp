// SPDX-License-Identifier: MIT
// The main window of the morven host over the real system library and the
// bundled VISA library: what the resource list holds, how it opens a
// resource (double click, Enter), Refresh, the Preferences dialog and the
// resource remembered for the next start. The headless tests feed input as
// scripts do; the Qt tests send real input events to the real widgets
// (offscreen). Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if MAINWIN_WITH_QT
#include <QApplication>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextEdit>
#include <cmath>
#include <map>
#endif

#include "app.h"
#include "morven/exports.h"
#include "morven/platform.h"
#include "morven/ui.h"
#include "morven/visa.h"
#include "morven_host_ids.h"

namespace fs = std::filesystem;

// Under ThreadSanitizer: Qt is not built with it, and its worker threads
// (the file dialog's directory readers) hand memory over through Qt's own
// futex-based locks, which the sanitizer cannot see. Ignore the memory
// functions Qt's libraries call; our own code stays fully checked. The same
// holds for GLib, Qt's event dispatcher (its threads' allocations). And
// glibc's cache of thread stacks is guarded by its own internal lock: a
// thread that ends frees the thread storage of threads that ended before
// (Identify's worker, joined long since), which looks like a race. An
// event posted from another thread (the Qt view's wake-up, from Identify's
// worker) reaches the UI thread through Qt's queue, unseen: reading its type
// looks like a race with its making (as tests/shutdown/tsan.supp says).
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "race:_dl_deallocate_tls\n"
         "race:QEvent::type\n";
}

// The host's pieces that live in main.cpp. morven.ini and morven.last go
// to a folder of the test's own.
std::string visaNotice;
fs::path g_stateDir;
std::string ExecutableDirectory() {
  const std::string directory = platform::GetModuleDirectory(nullptr);
  return directory.empty() ? "." : directory;
}
std::string LibraryDirectory() { return g_stateDir.string(); }
fs::path g_dataDir;  // empty: the files beside the test program
std::string DataDirectory() { return g_dataDir.empty() ? ExecutableDirectory() : g_dataDir.string(); }
std::string SettingsDirectory() { return g_stateDir.string(); }

namespace {

constexpr char kSerial[] = "ASRL1::INSTR";
constexpr char kDmm[] = "GPIB0::5::INSTR";
constexpr char kSocket[] = "TCPIP0::192.0.2.10::5025::SOCKET";
constexpr char kRaw[] = "USB0::0x1234::0x5679::SIM0002::RAW";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morven-mainwin-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_stateDir = pattern;
    fs::create_directory(g_stateDir / "registry");
    setenv("MORVEN_VISA_LIBRARY", MORVEN_TEST_VISA_LIBRARY, 1);
    setenv("MORVEN_REGISTRY_ROOT", (g_stateDir / "registry").c_str(), 1);
    setenv("MORVEN_HEADLESS_POPUP_WAIT", "0", 1);
    unsetenv("MORVEN_SIM_DEVICES");
  }
  void TearDown() override {
    g_dataDir.clear();
    if (started_) {
      CloseAllExtResources();
      ui::StopRuntime();
    }
    std::error_code error;
    fs::remove_all(g_stateDir, error);
  }

  // Starts the system on this thread with the view, then the main window.
  void Start(int view) {
    const int r = ui::StartRuntime(view);
    // Without a display the Qt cases skip, unless one is required (CI has
    // one: MORVEN_REQUIRE_DISPLAY).
    const char* required = std::getenv("MORVEN_REQUIRE_DISPLAY");
    if (r == ui::UI_ERR_NO_DISPLAY && !(required && *required && std::string(required) != "0"))
      GTEST_SKIP() << "no display can be opened: " << ui::LastStartError();
    ASSERT_EQ(r, 0) << ui::LastStartError();
    started_ = true;
    ASSERT_EQ(LoadInitialPanels(1, 0), 1);
    host_ = ShowMainWindow();
    ASSERT_GT(host_, 0);
  }

  std::vector<std::string> Items() const {
    std::vector<std::string> items;
    int count = 0;
    ui::GetNumListItems(host_, HOST_RESOURCES, &count);
    for (int i = 0; i < count; ++i) {
      char text[256] = {};
      int64_t value = 0;
      ui::GetListItem(host_, HOST_RESOURCES, i, text, sizeof text, &value);
      items.emplace_back(text);
    }
    return items;
  }
  int IndexOf(const std::string& name) const {
    const std::vector<std::string> items = Items();
    auto it = std::find(items.begin(), items.end(), name);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
  }
  std::string Selected() const {
    int index = -1;
    ui::GetCtrlIndex(host_, HOST_RESOURCES, &index);
    const std::vector<std::string> items = Items();
    return index >= 0 && index < static_cast<int>(items.size()) ? items[static_cast<size_t>(index)] : "";
  }
  void Select(const std::string& name) {
    const int index = IndexOf(name);
    ASSERT_GE(index, 0) << name;
    ASSERT_EQ(ui::SetCtrlIndex(host_, HOST_RESOURCES, index), 0);
  }
  // Session windows shown for the resource (their titles begin with it).
  static int WindowsFor(const std::string& name) {
    int panels[256];
    const int count = std::min(ui::ListPanels(0, panels, 256), 256);
    int found = 0;
    for (int i = 0; i < count; ++i) {
      char title[512] = {};
      int64_t visible = 0;
      ui::GetPanelAttributeText(panels[i], ui::UI_PANEL_TITLE, title, sizeof title);
      ui::GetPanelAttribute(panels[i], ui::UI_PANEL_VISIBLE, &visible);
      const std::string t = title;
      if (visible && (t == name || t.rfind(name + " (", 0) == 0)) ++found;
    }
    return found;
  }
  static fs::path LastFile() { return g_stateDir / "morven.last"; }
  // No temporary of a safe write is left beside the files.
  static bool NoTemporaries() {
    for (const auto& entry : fs::directory_iterator(g_stateDir))
      if (entry.path().filename().string().find(".tmp") != std::string::npos) return false;
    return true;
  }
  static int PrefsPanel() { return ui::FindPanelByName(0, "PREFS"); }

  bool started_ = false;
  int host_ = 0;
};

// ---------------------------------------------------------------- headless

// An unusable morven-host.uir: the main window is not made, and the popup
// (and standard error) say which file and why.
TEST_F(MainWindow, UnusableHostResourceFileIsNamed) {
  ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0) << ui::LastStartError();
  started_ = true;
  ASSERT_EQ(LoadInitialPanels(1, 0), 1);
  g_dataDir = g_stateDir / "data";
  fs::create_directory(g_dataDir);
  const fs::path file = g_dataDir / "morven-host.uir";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string why;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, ": cannot read: Is a FIFO, not a regular file"},
      {"directory", [&] { fs::create_directory(file); }, ": cannot read: Is a directory"},
      {"binary", [&] { std::ofstream(file, std::ios::binary) << std::string("\x7f" "ELF\x02\0", 6); },
       ":1: not a text file (a NUL byte)"},
  };
  ui::PopupRecord record{};
  while (ui::TakePopupRecord(&record) == 1) {
  }  // earlier tests' popups
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file);
    c.make();
    EXPECT_LT(ShowMainWindow(), 0);
    ASSERT_EQ(ui::TakePopupRecord(&record), 1);
    EXPECT_EQ(std::string(record.text),
              "Unable to load the main window.\n" + file.string() + c.why + "\nMorven will exit.");
  }
}

TEST_F(MainWindow, ListsEveryResourceClass) {
  Start(ui::UI_VIEW_HEADLESS);
  if (HasFatalFailure() || IsSkipped()) return;
  for (const char* name : {kDmm, kSerial, kSocket, kRaw, "TCPIP0::192.0.2.10::inst0::INSTR"})
    EXPECT_GE(IndexOf(name), 0) << name;
  const std::vector<std::string> items = Items();
  EXPECT_EQ(std::set<std::string>(items.begin(), items.end()).size(), items.size()) << "an entry twice";
}

TEST_F(MainWindow, DoubleClickAndEnterOpenTheSelectedResourceAndRememberIt) {
  Start(ui::UI_VIEW_HEADLESS);
  if (HasFatalFailure() || IsSkipped()) return;
  Select(kDmm);
  EXPECT_EQ(ui::SimulateDoubleClick(host_, HOST_RESOURCES, 40, 20), 1);
  EXPECT_EQ(WindowsFor(kDmm), 1);
  EXPECT_EQ(ReadAll(LastFile()), std::string(kDmm) + "\n");

  Select(kSerial);
  EXPECT_EQ(ui::SimulateKey(host_, HOST_RESOURCES, ui::UI_KEY_ENTER), 1);
  EXPECT_EQ(WindowsFor(kSerial), 1);
  EXPECT_EQ(ReadAll(LastFile()), std::string(kSerial) + "\n");
  EXPECT_TRUE(NoTemporaries());

  // Esc in the list opens nothing; a failed open is not remembered.
  EXPECT_EQ(ui::SimulateKey(host_, HOST_RESOURCES, ui::UI_KEY_ESCAPE), 0);
  EXPECT_EQ(WindowsFor(kSerial), 1);
  ui::SetCtrlValText(host_, HOST_NAME, "GPIB0::30::INSTR");
  // (It asks nothing: an answer queued here would be left for a later
  // test's question.)
  while (ui::TakePopupRecord(nullptr) == 1) {
  }
  ui::SimulateCommit(host_, HOST_OPEN_NAME);
  EXPECT_EQ(ReadAll(LastFile()), std::string(kSerial) + "\n");
  ui::PopupRecord record{};
  ASSERT_EQ(ui::TakePopupRecord(&record), 1);
  EXPECT_EQ(record.kind, ui::UI_POPUP_MESSAGE);
  EXPECT_EQ(std::string(record.text).rfind("Unable to open session to \"GPIB0::30::INSTR\"", 0), 0u) << record.text;
}

TEST_F(MainWindow, RefreshKeepsTheSelection) {
  Start(ui::UI_VIEW_HEADLESS);
  if (HasFatalFailure() || IsSkipped()) return;
  Select(kSocket);
  ASSERT_GT(IndexOf(kSocket), 0);
  EXPECT_EQ(ui::SimulateCommit(host_, HOST_REFRESH), 0);
  EXPECT_EQ(Selected(), kSocket);
  Select(kRaw);
  EXPECT_EQ(ui::SimulateCommit(host_, HOST_REFRESH), 0);
  EXPECT_EQ(Selected(), kRaw);
}

TEST_F(MainWindow, EscCancelsPreferences) {
  Start(ui::UI_VIEW_HEADLESS);
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(ui::SimulateCommit(host_, HOST_PREFS), 0);
  const int prefs = PrefsPanel();
  ASSERT_GT(prefs, 0);
  ui::SetCtrlValText(prefs, PREFS_GROUP_COLOR, "FF0000");
  EXPECT_EQ(ui::SimulateKey(prefs, PREFS_GROUP_COLOR, ui::UI_KEY_ESCAPE), 1);
  EXPECT_LE(PrefsPanel(), 0);
  EXPECT_FALSE(fs::exists(g_stateDir / "morven.ini"));
  // Enter there is no Esc: the dialog stays.
  ASSERT_EQ(ui::SimulateCommit(host_, HOST_PREFS), 0);
  EXPECT_EQ(ui::SimulateKey(PrefsPanel(), PREFS_GROUP_COLOR, ui::UI_KEY_ENTER), 0);
  EXPECT_GT(PrefsPanel(), 0);
  // OK writes morven.ini safely.
  ui::SimulateCommit(PrefsPanel(), PREFS_OK);
  EXPECT_LE(PrefsPanel(), 0);
  EXPECT_NE(ReadAll(g_stateDir / "morven.ini").find("groupColor = 10092543\n"), std::string::npos);
  EXPECT_TRUE(NoTemporaries());
}

// The dialog shows what the system reads from morven.ini (the defaults
// where the file has none or no integer, useVisaId's from the registry
// probe) and OK writes all six back as the system reads them.
TEST_F(MainWindow, PreferencesShowWhatTheSystemReadsAndWriteItBack) {
  const fs::path fernway = g_stateDir / "registry" / "SOFTWARE" / "Corvane" / "Fernway";
  fs::create_directories(fernway);
  std::ofstream(fernway / "@default") << "installed";
  std::ofstream(g_stateDir / "morven.ini") << "[Preferences]\ngroupColor = 255\nshowSession = 0\nloadConfig = on\n";
  Start(ui::UI_VIEW_HEADLESS);
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(ui::SimulateCommit(host_, HOST_PREFS), 0);
  const int prefs = PrefsPanel();
  ASSERT_GT(prefs, 0);
  auto text = [&](int control) {
    char value[64] = {};
    ui::GetCtrlValText(prefs, control, value, sizeof value);
    return std::string(value);
  };
  auto on = [&](int control) {
    int64_t value = -1;
    ui::GetCtrlVal(prefs, control, &value);
    return value;
  };
  EXPECT_EQ(text(PREFS_GROUP_COLOR), "0000FF");
  EXPECT_EQ(text(PREFS_OPER_COLOR), "CCCCCC");
  EXPECT_EQ(text(PREFS_TEXT_COLOR), "000000");
  EXPECT_EQ(on(PREFS_USE_VISA_ID), 0);  // Fernway without PAV
  EXPECT_EQ(on(PREFS_SHOW_SESSION), 0);
  EXPECT_EQ(on(PREFS_LOAD_CONFIG), 0);
  ui::SetCtrlValText(prefs, PREFS_TEXT_COLOR, "#10");
  ui::SetCtrlVal(prefs, PREFS_LOAD_CONFIG, 1);
  ui::SimulateCommit(prefs, PREFS_OK);
  EXPECT_LE(PrefsPanel(), 0);
  EXPECT_EQ(ReadAll(g_stateDir / "morven.ini"),
            "[Preferences]\ngroupColor = 255\noperColor = 13421772\ntextColor = 16\nuseVisaId = 0\n"
            "showSession = 0\nloadConfig = 1\n");
}

TEST_F(MainWindow, TheResourceOpenedLastIsSelectedAtTheStart) {
  std::ofstream(LastFile()) << kSocket << "\n";
  Start(ui::UI_VIEW_HEADLESS);
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_EQ(Selected(), kSocket);
}

// What morven.last holds when it is no use: the list starts at its first
// entry, at once.
TEST_F(MainWindow, AnUnusableLastResourceFileIsPassedOver) {
  ASSERT_EQ(mkfifo(LastFile().c_str(), 0600), 0);
  Start(ui::UI_VIEW_HEADLESS);
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_EQ(Selected(), Items().front());
}


// Identify asks every listed message-based resource *IDN? in the
// background: the window keeps running, the answers come into a second
// column, a resource that does not answer or is locked is shown as such,
// and Open still opens the entry's resource.
TEST_F(MainWindow, IdentifyShowsEachInstrumentsAnswerInTheBackground) {
  Start(ui::UI_VIEW_HEADLESS);
  // Another session holds ASRL1::INSTR locked.
  ViSession rm = 0, locker = 0;
  ASSERT_EQ(System().visa.viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(System().visa.viOpen(rm, kSerial, VI_NULL, 0, &locker), VI_SUCCESS);
  ASSERT_EQ(System().visa.viLock(locker, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(Items().front().find("  "), std::string::npos) << "a second column before Identify";

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ui::SimulateCommit(host_, HOST_IDENTIFY), 0);
  // The press returns at once: the instruments that do not answer take
  // their time-out on the worker.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  auto status = [&] {
    char text[256] = {};
    ui::GetCtrlValText(host_, HOST_IDENTIFY_STATUS, text, sizeof text);
    return std::string(text);
  };
  EXPECT_NE(status().find(" asked"), std::string::npos) << status();
  std::set<std::string> progress;
  for (int i = 0; i < 2000 && status().rfind("All", 0) != 0; ++i) {
    ui::ProcessSystemEvents();
    progress.insert(status());
    usleep(10000);
  }
  ASSERT_EQ(status().rfind("All", 0), 0u) << status();
  EXPECT_GT(progress.size(), 2u) << "no progress shown while it ran";

  auto entry = [&](const std::string& name) {
    for (const std::string& item : Items())
      if (item.rfind(name + " ", 0) == 0) return item;
    return std::string("(no entry for " + name + ")");
  };
  EXPECT_NE(entry(kDmm).find("MORVEN,SIM-DMM"), std::string::npos) << entry(kDmm);
  EXPECT_NE(entry("GPIB0::12::INSTR").find("(no answer)"), std::string::npos) << entry("GPIB0::12::INSTR");
  EXPECT_NE(entry(kSerial).find("(locked)"), std::string::npos) << entry(kSerial);
  EXPECT_NE(entry("PXI0::1-12.0::INSTR").find("(not message-based)"), std::string::npos);
  EXPECT_NE(entry("VXI0::2::INSTR").find("(not message-based)"), std::string::npos) << entry("VXI0::2::INSTR");
  // The two columns line up.
  EXPECT_EQ(entry(kDmm).find("MORVEN"), entry("GPIB0::12::INSTR").find("(no answer)"));

  // Open opens the entry's resource, not its text.
  const std::vector<std::string> items = Items();
  const auto at = std::find(items.begin(), items.end(), entry(kDmm));
  ASSERT_NE(at, items.end());
  ASSERT_EQ(ui::SetCtrlIndex(host_, HOST_RESOURCES, static_cast<int>(at - items.begin())), 0);
  ASSERT_EQ(ui::SimulateCommit(host_, HOST_OPEN), 0);
  EXPECT_EQ(WindowsFor(kDmm), 1);
  System().visa.viClose(locker);
  System().visa.viClose(rm);
}

// ---------------------------------------------------------------- Qt

#if MAINWIN_WITH_QT
QWidget* Named(const QString& name) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == name && !w->isHidden()) return w;
  return nullptr;
}
QWidget* CtrlWidget(int panel, int control) {
  return Named(QStringLiteral("morven-ctrl-%1-%2").arg(panel).arg(control));
}
QWidget* PanelWidget(int panel) { return Named(QStringLiteral("morven-panel-%1").arg(panel)); }

class QtMainWindow : public MainWindow {
 protected:
  // The offscreen screen is screenWidth_ x screenHeight_ device pixels (a
  // desktop's, not the plugin's default 800 x 600), at QT_SCALE_FACTOR
  // scale_; windows have frames.
  void UseScreen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::string(platform) != "offscreen") return;
    screenSet_ = true;
    const fs::path config = g_stateDir / "screen.json";
    std::ofstream(config) << "{\"windowFrameMargins\": true, \"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, "
                          << "\"width\": " << screenWidth_ << ", \"height\": " << screenHeight_
                          << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    if (scale_ != 1) setenv("QT_SCALE_FACTOR", std::to_string(scale_).c_str(), 1);
  }
  void TearDown() override {
    MainWindow::TearDown();
    unsetenv("QT_SCALE_FACTOR");
    // The screen's file goes with this test's folder: the next test (in a
    // whole run) writes its own.
    if (screenSet_) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  bool screenSet_ = false;
  void StartQt() {
    UseScreen();
    Start(ui::UI_VIEW_QT);
    if (HasFatalFailure() || IsSkipped()) return;
    ui::ProcessDrawEvents();
    QWidget* window = PanelWidget(host_);
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000));
    list_ = qobject_cast<QAbstractItemView*>(CtrlWidget(host_, HOST_RESOURCES));
    ASSERT_NE(list_, nullptr);
  }
  QAbstractItemView* list_ = nullptr;
  int screenWidth_ = 1600, screenHeight_ = 1000, scale_ = 1;
  QRect RowRect(int row) const { return list_->visualRect(list_->model()->index(row, 0)); }
};

TEST_F(QtMainWindow, DoubleClickOnAnEntryOpensIt) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  const int row = IndexOf(kDmm);
  ASSERT_GE(row, 0);
  ASSERT_EQ(list_->model()->rowCount(), static_cast<int>(Items().size()));
  const QRect item = RowRect(row);
  QTest::mouseDClick(list_->viewport(), Qt::LeftButton, {}, item.center());
  EXPECT_EQ(Selected(), kDmm);
  EXPECT_EQ(WindowsFor(kDmm), 1);
  EXPECT_EQ(ReadAll(LastFile()), std::string(kDmm) + "\n");
}

TEST_F(QtMainWindow, EnterInTheListOpensTheSelectedEntry) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  const int row = IndexOf(kSerial);
  ASSERT_GE(row, 0);
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, RowRect(row).center());
  EXPECT_EQ(Selected(), kSerial);
  EXPECT_EQ(WindowsFor(kSerial), 0);  // a single click only chooses
  list_->setFocus();
  QTest::keyClick(list_, Qt::Key_Return);
  EXPECT_EQ(WindowsFor(kSerial), 1);
  EXPECT_EQ(ReadAll(LastFile()), std::string(kSerial) + "\n");
}

TEST_F(QtMainWindow, EscInPreferencesCancelsThem) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  auto* prefsButton = qobject_cast<QPushButton*>(CtrlWidget(host_, HOST_PREFS));
  ASSERT_NE(prefsButton, nullptr);
  QTest::mouseClick(prefsButton, Qt::LeftButton);
  const int prefs = PrefsPanel();
  ASSERT_GT(prefs, 0);
  ui::ProcessDrawEvents();
  QWidget* dialog = PanelWidget(prefs);
  ASSERT_NE(dialog, nullptr);
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog, 5000));
  auto* colour = qobject_cast<QLineEdit*>(CtrlWidget(prefs, PREFS_GROUP_COLOR));
  ASSERT_NE(colour, nullptr);
  colour->setFocus();
  colour->selectAll();
  QTest::keyClicks(colour, "FF0000");
  QTest::keyClick(colour, Qt::Key_Escape);
  EXPECT_LE(PrefsPanel(), 0);
  EXPECT_FALSE(fs::exists(g_stateDir / "morven.ini"));
  ui::ProcessSystemEvents();  // the dialog's widgets go once the input is done
  EXPECT_EQ(PanelWidget(prefs), nullptr);
}

// Keys of every window, pressed in a session window: Ctrl+Q asks to quit as
// Quit does (answered No with the keyboard, nothing closes), Ctrl+W closes
// the session window and leaves the main window.
TEST_F(QtMainWindow, CtrlQAsksToQuitAndCtrlWClosesTheSessionWindow) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  const int row = IndexOf(kDmm);
  ASSERT_GE(row, 0);
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, RowRect(row).center());
  QTest::keyClick(list_, Qt::Key_Return);
  ASSERT_EQ(WindowsFor(kDmm), 1);
  ui::ProcessDrawEvents();
  QWidget* session = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle().startsWith(QString::fromLatin1(kDmm))) session = w;
  }
  ASSERT_NE(session, nullptr);
  session->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(session, 5000));

  std::vector<std::string> asked;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    asked.push_back(box->text().toStdString());
    QMetaObject::invokeMethod(box, [box] { QTest::keyClick(box, Qt::Key_Escape); }, Qt::QueuedConnection);
  });
  answer.start();
  QTest::keyClick(session, Qt::Key_Q, Qt::ControlModifier);
  answer.stop();
  ASSERT_EQ(asked.size(), 1u) << "Ctrl+Q asked no question";
  EXPECT_EQ(WindowsFor(kDmm), 1) << "answered No, the session stays";
  EXPECT_TRUE(PanelWidget(host_)->isVisible());

  session->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(session, 5000));
  QTest::keyClick(session, Qt::Key_W, Qt::ControlModifier);
  ui::ProcessSystemEvents();
  EXPECT_EQ(WindowsFor(kDmm), 0) << "Ctrl+W left the session window open";
  EXPECT_TRUE(PanelWidget(host_)->isVisible());
  PanelWidget(host_)->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(PanelWidget(host_)->window(), 5000));
  QTest::keyClick(PanelWidget(host_)->window(), Qt::Key_W, Qt::ControlModifier);
  ui::ProcessSystemEvents();
  EXPECT_TRUE(PanelWidget(host_)->isVisible()) << "Ctrl+W is for session windows";
}

// The panel and control of the focus widget (or the control it is an inner
// part of); 0, 0 when it is none of the view's controls.
std::pair<int, int> FocusControl() {
  for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
    const QStringList parts = w->objectName().split(QLatin1Char('-'));
    if (parts.size() == 4 && parts[0] == QLatin1String("morven") && parts[1] == QLatin1String("ctrl"))
      return {parts[2].toInt(), parts[3].toInt()};
  }
  return {0, 0};
}
std::string FocusName() {
  const auto [panel, control] = FocusControl();
  char name[64] = {};
  if (panel > 0) ui::GetCtrlAttributeText(panel, control, ui::UI_ATTR_RESOURCE_NAME, name, sizeof name);
  return name;
}
// The tab with the focus: its caption (blanks trimmed) and whether its page
// is shown; "" when the focus is on no tab.
std::string FocusTab(bool* pageShown) {
  const auto [panel, control] = FocusControl();
  int64_t page = 0;
  if (panel <= 0 || ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_PAGE_TAB, &page) < 0 || page == 0) return "";
  int64_t visible = 0;
  ui::GetPanelAttribute(static_cast<int>(page), ui::UI_PANEL_VISIBLE, &visible);
  *pageShown = visible != 0;
  char caption[256] = {};
  ui::GetCtrlValText(panel, control, caption, sizeof caption);
  std::string text = caption;
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}
int64_t PanelShown(int panel) {
  int64_t visible = 0;
  ui::GetPanelAttribute(panel, ui::UI_PANEL_VISIBLE, &visible);
  return visible;
}

// A write and a read with the keyboard alone, every key a real key event on
// the widget with the focus: the resource chosen in the list and opened with
// Enter, the pages reached by mnemonics and Ctrl+Tab / Ctrl+PageDown in both
// rows of tabs, the fields by Tab in the order of the layout, the buttons
// pressed with Space; Ctrl+Q then quits once answered Yes.
TEST_F(QtMainWindow, AWriteAndAReadWithTheKeyboardAlone) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  auto key = [](Qt::Key k, Qt::KeyboardModifiers mods = {}) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget has the focus";
    QTest::keyClick(focus, k, mods);
    ui::ProcessSystemEvents();
  };
  list_->setFocus();
  key(Qt::Key_Home);
  for (size_t i = 0; i < Items().size() && Selected() != kDmm; ++i) key(Qt::Key_Down);
  ASSERT_EQ(Selected(), kDmm);
  key(Qt::Key_Return);
  ASSERT_EQ(WindowsFor(kDmm), 1);
  ui::ProcessDrawEvents();
  QWidget* session = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle().startsWith(QString::fromLatin1(kDmm))) session = w;
  }
  ASSERT_NE(session, nullptr);
  session->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(session, 5000));
  if (QApplication::focusWidget() == nullptr || QApplication::focusWidget()->window() != session) session->setFocus();

  // The outer row: a mnemonic, then Ctrl+Tab and Ctrl+Shift+Tab along it.
  bool shown = false;
  key(Qt::Key_B, Qt::AltModifier);
  ASSERT_EQ(FocusTab(&shown), "Basic I/O");
  EXPECT_TRUE(shown);
  std::set<std::string> outer;
  for (int i = 0; i < 4; ++i) {
    key(Qt::Key_Tab, Qt::ControlModifier);
    outer.insert(FocusTab(&shown));
    EXPECT_TRUE(shown) << FocusTab(&shown);
  }
  EXPECT_EQ(outer.size(), 2u) << "Ctrl+Tab goes round the window's two pages";
  key(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
  const std::string back = FocusTab(&shown);
  key(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_NE(FocusTab(&shown), back);
  if (FocusTab(&shown) != "Basic I/O") key(Qt::Key_PageDown, Qt::ControlModifier);
  ASSERT_EQ(FocusTab(&shown), "Basic I/O");

  // The inner row: viWrite by its mnemonic, then Tab to the data field.
  key(Qt::Key_W, Qt::AltModifier);
  ASSERT_EQ(FocusTab(&shown), "viWrite");
  const auto [page, writeTab] = FocusControl();
  int64_t writePanel = 0;
  ui::GetCtrlAttribute(page, writeTab, ui::UI_ATTR_PAGE_TAB, &writePanel);
  ASSERT_TRUE(shown);
  std::vector<std::string> order;
  for (int i = 0; i < 30 && FocusName() != "DATA"; ++i) {
    key(Qt::Key_Tab);
    order.push_back(FocusName());
  }
  ASSERT_EQ(FocusName(), "DATA") << "Tab never reached the data field";
  ASSERT_EQ(FocusControl().first, writePanel);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("*IDN?\\n"));
  key(Qt::Key_Tab);
  ASSERT_EQ(FocusName(), "EXECUTE") << "after the data field its row's button";
  key(Qt::Key_Space);
  int64_t count = 0;
  ui::GetCtrlVal(static_cast<int>(writePanel), ui::FindCtrlByName(static_cast<int>(writePanel), "RET_COUNT"), &count);
  EXPECT_EQ(count, 6) << "the write did not send *IDN?\\n";
  EXPECT_EQ(FocusName(), "EXECUTE") << "the focus stays on the button through the call";
  key(Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "ASYNC") << "the next row, from the left";
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(FocusName(), "EXECUTE") << "Shift+Tab goes back";

  // Ctrl+PageUp from inside the page: the previous page of the inner row,
  // the focus on its first field; the read by its mnemonic.
  key(Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_FALSE(PanelShown(static_cast<int>(writePanel)));
  EXPECT_NE(FocusControl().first, writePanel);
  key(Qt::Key_R, Qt::AltModifier);
  ASSERT_EQ(FocusTab(&shown), "viRead");
  const auto [page2, readTab] = FocusControl();
  int64_t readPanel = 0;
  ui::GetCtrlAttribute(page2, readTab, ui::UI_ATTR_PAGE_TAB, &readPanel);
  for (int i = 0; i < 30 && !(FocusName() == "EXECUTE" && FocusControl().first == readPanel); ++i) key(Qt::Key_Tab);
  ASSERT_EQ(FocusName(), "EXECUTE");
  key(Qt::Key_Space);
  ui::ProcessDrawEvents();
  auto* data = qobject_cast<QPlainTextEdit*>(CtrlWidget(static_cast<int>(readPanel),
                                                        ui::FindCtrlByName(static_cast<int>(readPanel), "DATA")));
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->toPlainText().contains(QStringLiteral("MORVEN,SIM-DMM,0,1.0"))) << data->toPlainText().toStdString();

  // Ctrl+Q asks; Yes (its letter) quits: the session window closes, the
  // main window goes.
  std::vector<std::string> asked;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    asked.push_back(box->text().toStdString());
    answer.stop();  // the box answers Y with a short animated click
    QMetaObject::invokeMethod(box, [box] { QTest::keyClick(box, Qt::Key_Y); }, Qt::QueuedConnection);
  });
  answer.start();
  key(Qt::Key_Q, Qt::ControlModifier);
  answer.stop();
  ASSERT_EQ(asked.size(), 1u) << "Ctrl+Q asked no question";
  EXPECT_EQ(WindowsFor(kDmm), 0) << "answered Yes, the session closes";
  EXPECT_EQ(PanelWidget(host_), nullptr) << "and the main window goes";
}

// ---------------------------------------------------------------- themes

// The palettes of the themes the windows are checked under: the style's
// own, a dark one (as a dark platform theme such as Adwaita:dark through the
// gtk3 platform theme hands Qt) and a high-contrast one (white on black,
// yellow selection).
QPalette ThemePalette(const std::string& theme) {
  QPalette pal = QApplication::style()->standardPalette();
  auto set = [&](QPalette::ColorRole role, QColor c) {
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) pal.setColor(g, role, c);
  };
  auto disabled = [&](QPalette::ColorRole role, QColor c) { pal.setColor(QPalette::Disabled, role, c); };
  if (theme == "dark") {
    set(QPalette::Window, QColor(0x35, 0x35, 0x35));
    set(QPalette::WindowText, QColor(0xee, 0xee, 0xec));
    set(QPalette::Base, QColor(0x2d, 0x2d, 0x2d));
    set(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    set(QPalette::Text, QColor(0xee, 0xee, 0xec));
    set(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    set(QPalette::ButtonText, QColor(0xee, 0xee, 0xec));
    set(QPalette::Highlight, QColor(0x15, 0x53, 0x9e));
    set(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    set(QPalette::PlaceholderText, QColor(0x91, 0x91, 0x91));
    set(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    set(QPalette::Mid, QColor(0x25, 0x25, 0x25));
    set(QPalette::Dark, QColor(0x1b, 0x1b, 0x1b));
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
      disabled(role, pal.color(QPalette::Active, role));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      disabled(role, QColor(0x91, 0x91, 0x91));
  } else if (theme == "high-contrast") {
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button})
      set(role, Qt::black), disabled(role, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Light})
      set(role, Qt::white);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      disabled(role, QColor(0x3f, 0xf2, 0x3f));
    set(QPalette::Highlight, QColor(0xff, 0xff, 0x00));
    set(QPalette::HighlightedText, Qt::black);
    set(QPalette::Mid, QColor(0x80, 0x80, 0x80));
    set(QPalette::Dark, QColor(0x80, 0x80, 0x80));
  }
  return pal;
}

double Luminance(const QColor& c) {
  auto channel = [](int v) {
    const double x = v / 255.0;
    return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Text contrast read from the pixels, whatever the font: colours counted in
// bins of 16 levels a channel (a button's gradient is one ground), the
// ground the most common bin, the text the bin farthest from it among the
// frequent ones (a font's antialiased edges are not), each bin's colour the
// mean of its pixels. 0 when nothing stands out (no text drawn).
double PixelContrast(const QImage& image, QColor* text, QColor* ground) {
  struct Bin {
    int count = 0;
    long r = 0, g = 0, b = 0;
    QColor Mean() const { return QColor(int(r / count), int(g / count), int(b / count)); }
  };
  std::map<int, Bin> bins;
  const QImage img = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb px = img.pixel(x, y);
      Bin& bin = bins[((qRed(px) >> 4) << 8) | ((qGreen(px) >> 4) << 4) | (qBlue(px) >> 4)];
      ++bin.count;
      bin.r += qRed(px), bin.g += qGreen(px), bin.b += qBlue(px);
    }
  if (bins.empty()) return 0;
  const Bin* most = nullptr;
  for (const auto& [key, bin] : bins)
    if (most == nullptr || bin.count > most->count) most = &bin;
  const QColor back = most->Mean();
  const int frequent = std::max(4, int(img.width() * img.height() / 2000));
  double best = -1;
  QColor far;
  for (const auto& [key, bin] : bins) {
    if (&bin == most || bin.count < frequent) continue;
    const QColor c = bin.Mean();
    const double d = std::hypot(c.red() - back.red(), c.green() - back.green(), c.blue() - back.blue());
    if (d > best) best = d, far = c;
  }
  *ground = back;
  if (best < 24) return 0;
  *text = far;
  return Contrast(far, back);
}

// The text-bearing widgets of a window that are shown and enabled and have
// text, each with the part of it that shows the text; their contrast from
// the pixels, one line for each below 4.5.
std::vector<std::string> ContrastProblems(QWidget* window, const std::string& where, int* checked) {
  std::vector<std::string> problems;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisible() || !w->isEnabled() || w->width() < 4 || w->height() < 4) continue;
    QWidget* source = w;
    QRect area = w->rect();
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w)) {
      text = l->text();
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      text = e->text();
      area = w->rect().adjusted(3, 3, -3, -3);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      text = c->currentText();
      area = w->rect().adjusted(3, 3, -3, -3);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      text = b->text();
      if (qobject_cast<QCheckBox*>(w) || w->inherits("QRadioButton")) {
        QStyleOptionButton opt;
        opt.initFrom(w);
        opt.text = b->text();
        area = w->style()->subElementRect(qobject_cast<QCheckBox*>(w) ? QStyle::SE_CheckBoxContents
                                                                        : QStyle::SE_RadioButtonContents,
                                          &opt, w);
      } else {
        area = w->rect().adjusted(4, 4, -4, -4);
      }
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
      text = pe->toPlainText();
      source = pe->viewport();
      area = source->rect();
    } else if (auto* te = qobject_cast<QTextEdit*>(w)) {
      text = te->toPlainText();
      source = te->viewport();
      area = source->rect();
    } else if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
      if (v->model() != nullptr && v->model()->rowCount() > 0) text = QStringLiteral("rows");
      source = v->viewport();
      area = source->rect();
    } else {
      continue;
    }
    if (text.trimmed().isEmpty() || area.width() < 2 || area.height() < 2) continue;
    const QImage shot = source->grab().toImage().scaled(source->size()).copy(area);
    QColor fore, back;
    const double ratio = PixelContrast(shot, &fore, &back);
    ++*checked;
    if (ratio < 4.5) {

      problems.push_back(where + ": " + w->metaObject()->className() + " " + w->objectName().toStdString() +
                         " \"" + text.left(30).toStdString() + "\": " + fore.name().toStdString() + " on " +
                         back.name().toStdString() + ", contrast " + std::to_string(ratio));
    }
  }
  return problems;
}

class QtThemes : public QtMainWindow, public ::testing::WithParamInterface<const char*> {
 protected:
  // Checks a window and saves its picture (theme-THEME-NAME.png in the
  // test's build folder).
  void Check(QWidget* window, const std::string& name) {
    ASSERT_NE(window, nullptr) << name;
    ui::ProcessDrawEvents();
    QApplication::processEvents();
    const std::string where = std::string(GetParam()) + "/" + name;
    window->grab().save(QString::fromStdString(std::string(MAINWIN_OUTPUT_DIR) + "/theme-" + where.substr(0, where.find('/')) +
                                               "-" + name + ".png"));
    int checked = 0;
    for (const std::string& p : ContrastProblems(window, where, &checked)) ADD_FAILURE() << p;
    EXPECT_GT(checked, 0) << where << ": no text found";
    ++windows_;
  }
  int windows_ = 0;
};

// Every window and every session page readable in each theme: text against
// its ground 4.5 or more in each label, field, list and button, measured
// from the pixels. The theme is switched while the main window is open (its
// colours are made anew); the preferences' colours stay as chosen.
TEST_P(QtThemes, EveryWindowIsReadable) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  QApplication::setPalette(ThemePalette(GetParam()));
  QWidget* main = PanelWidget(host_)->window();
  Check(main, "main");

  // A session window: every tab of both rows.
  const int row = IndexOf(kDmm);
  ASSERT_GE(row, 0);
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, RowRect(row).center());
  QTest::keyClick(list_, Qt::Key_Return);
  ui::ProcessDrawEvents();
  int session = 0;
  {
    int panels[256];
    const int count = std::min(ui::ListPanels(0, panels, 256), 256);
    for (int i = 0; i < count; ++i) {
      char title[512] = {};
      ui::GetPanelAttributeText(panels[i], ui::UI_PANEL_TITLE, title, sizeof title);
      if (std::string(title).rfind(kDmm, 0) == 0) session = panels[i];
    }
  }
  ASSERT_GT(session, 0);
  auto tabs = [](int panel) {
    std::vector<std::pair<int, int>> found;  // label, page
    int ids[512];
    const int n = std::min(ui::ListCtrls(panel, ids, 512), 512);
    for (int i = 0; i < n; ++i) {
      int64_t page = 0;
      if (ui::GetCtrlAttribute(panel, ids[i], ui::UI_ATTR_PAGE_TAB, &page) >= 0 && page > 0)
        found.emplace_back(ids[i], int(page));
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  auto click = [](int panel, int control) {
    int64_t top = 0, left = 0;
    ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_TOP, &top);
    ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_LEFT, &left);
    ui::SimulateClick(panel, control, 1, int(top) + 2, int(left) + 2);
    ui::ProcessDrawEvents();
  };
  int pages = 0;
  for (const auto& [outerTab, page] : tabs(session)) {
    click(session, outerTab);
    for (const auto& [innerTab, operation] : tabs(page)) {
      click(page, innerTab);
      char caption[256] = {};
      ui::GetCtrlValText(page, innerTab, caption, sizeof caption);
      std::string name = caption;
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      Check(PanelWidget(session)->window(), "session-" + name);
      ++pages;
    }
  }
  EXPECT_GE(pages, 10);

  // Preferences, with the colours chosen there shown as chosen.
  ui::SimulateCommit(host_, HOST_PREFS);
  const int prefs = PrefsPanel();
  ASSERT_GT(prefs, 0);
  ui::ProcessDrawEvents();
  Check(PanelWidget(prefs)->window(), "preferences");
  char colour[64] = {};
  ui::GetCtrlValText(prefs, PREFS_GROUP_COLOR, colour, sizeof colour);
  EXPECT_STRNE(colour, "") << "the group colour is shown";
  int64_t back = 0;
  ui::GetPanelAttribute(session, ui::UI_PANEL_BACKCOLOR, &back);
  EXPECT_EQ(PanelWidget(session)->palette().color(QPalette::Window), QColor(QRgb(back)))
      << "the session window keeps its colour";
  ui::SimulateCommit(prefs, PREFS_CANCEL);

  // The trace window with a call that worked and one that failed.
  ui::SimulateCommit(host_, HOST_TRACE);
  ui::ProcessSystemEvents();
  ViSession rm = 0;
  ASSERT_EQ(System().visa.viOpenDefaultRM(&rm), VI_SUCCESS);
  ViSession vi = 0;
  EXPECT_LT(System().visa.viOpen(rm, "GPIB0::29::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  System().visa.viClose(rm);
  auto* table = qobject_cast<QTableView*>(Named(QStringLiteral("morven-trace-table")));
  ASSERT_NE(table, nullptr);
  // The window takes the hub's calls in batches from its timer.
  for (int i = 0; i < 500 && table->model()->rowCount() < 3; ++i) QTest::qWait(10);
  ASSERT_GE(table->model()->rowCount(), 3);
  Check(Named(QStringLiteral("morven-trace-window")), "trace");
  // The failed call's row, a minority of the table's text, reads too.
  int failedRows = 0;
  for (int r = 0; r < table->model()->rowCount(); ++r) {
    const QVariant fore = table->model()->index(r, 4).data(Qt::ForegroundRole);
    if (!fore.isValid()) continue;
    ++failedRows;
    EXPECT_GE(Contrast(fore.value<QColor>(), table->palette().color(QPalette::Base)), 4.5)
        << fore.value<QColor>().name().toStdString();
  }
  EXPECT_GE(failedRows, 1);

  // The help viewer, on a topic and on the note of a missing one.
  ASSERT_GE(ui::ShowHelp(MAINWIN_REFHELP, ui::UI_HELP_KEY, "viRead"), 0);
  ui::ProcessSystemEvents();
  Check(Named(QStringLiteral("morvenHelpViewer")), "help");
  ASSERT_GE(ui::ShowHelp(MAINWIN_REFHELP, ui::UI_HELP_KEY, "VI_ATTR_NO_SUCH_THING"), 0);
  ui::ProcessSystemEvents();
  Check(Named(QStringLiteral("morvenHelpViewer")), "help-missing");
  ui::ShowHelp(MAINWIN_REFHELP, ui::UI_HELP_QUIT, nullptr);
  EXPECT_GE(windows_, 15);
}

INSTANTIATE_TEST_SUITE_P(Themes, QtThemes, ::testing::Values("default", "dark", "high-contrast"),
                         [](const auto& param) {
                           std::string n = param.param;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

// The trace window: Ctrl+T and the Trace button open it; it shows the calls
// live, the failed ones red; "Errors only" and the session filter narrow
// the table; a click on a row fills the detail pane; Ctrl+C copies the
// selected rows; both Save buttons write the shown rows.
TEST_F(QtMainWindow, TraceWindowShowsTheCallsAndFiltersCopiesAndSavesThem) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  QWidget* main = PanelWidget(host_)->window();
  QTest::keyClick(main, Qt::Key_T, Qt::ControlModifier);
  ui::ProcessSystemEvents();
  QWidget* trace = Named(QStringLiteral("morven-trace-window"));
  ASSERT_NE(trace, nullptr) << "Ctrl+T did not open the trace window";
  EXPECT_TRUE(TraceOn(TraceFlag(HostTrace()))) << "shown, the window records";
  trace->close();
  ui::ProcessSystemEvents();
  EXPECT_EQ(Named(QStringLiteral("morven-trace-window")), nullptr);
  EXPECT_FALSE(TraceOn(TraceFlag(HostTrace()))) << "closed, recording is off again";
  QTest::mouseClick(CtrlWidget(host_, HOST_TRACE), Qt::LeftButton);
  ui::ProcessSystemEvents();
  trace = Named(QStringLiteral("morven-trace-window"));
  ASSERT_NE(trace, nullptr) << "the Trace button did not open it";

  // A query and a failed open through the binding, and a session window.
  ViSession rm = 0;
  ASSERT_EQ(System().visa.viOpenDefaultRM(&rm), VI_SUCCESS);
  ViSession vi = 0;
  ASSERT_EQ(System().visa.viOpen(rm, kDmm, VI_NULL, 0, &vi), VI_SUCCESS);
  ViUInt32 count = 0;
  System().visa.viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count);
  unsigned char reply[128];
  System().visa.viRead(vi, reply, sizeof reply, &count);
  ViSession bad = 0;
  EXPECT_LT(System().visa.viOpen(rm, "GPIB0::29::INSTR", VI_NULL, 0, &bad), VI_SUCCESS);
  EXPECT_EQ(OpenVisaSession(kSerial), 1);
  QTest::qWait(100);

  auto* table = qobject_cast<QTableView*>(Named(QStringLiteral("morven-trace-table")));
  ASSERT_NE(table, nullptr);
  QAbstractItemModel* model = table->model();
  auto cell = [&](int row, int column) { return model->index(row, column).data().toString().toStdString(); };
  auto rowOf = [&](const std::string& function, const std::string& args) {
    for (int r = 0; r < model->rowCount(); ++r)
      if (cell(r, 4) == function && cell(r, 7).find(args) != std::string::npos) return r;
    return -1;
  };
  const int write = rowOf("viWrite", "buf=\"*IDN?\\n\" (6 bytes)");
  ASSERT_GE(write, 0);
  EXPECT_EQ(cell(write, 3), kDmm);
  EXPECT_EQ(cell(write, 5), "VI_SUCCESS (0x00000000)");
  const int failed = rowOf("viOpen", "GPIB0::29::INSTR");
  ASSERT_GE(failed, 0);
  const QColor red = model->index(failed, 5).data(Qt::ForegroundRole).value<QColor>();
  EXPECT_TRUE(red.red() > 150 && red.green() < 50 && red.blue() < 50) << red.name().toStdString();
  EXPECT_NE(rowOf("viOpen", kSerial), -1) << "the session window's own calls are missing";

  // The detail pane of the write, from a click on its row.
  table->scrollTo(model->index(write, 0));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(model->index(write, 0)).center());
  auto* detail = qobject_cast<QPlainTextEdit*>(Named(QStringLiteral("morven-trace-detail")));
  ASSERT_NE(detail, nullptr);
  const std::string shown = detail->toPlainText().toStdString();
  EXPECT_NE(shown.find("buf: 6 bytes"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"*IDN?\\n\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("00000000  2A 49 44 4E 3F 0A"), std::string::npos) << shown;
  EXPECT_NE(shown.find("*IDN?."), std::string::npos) << shown;

  // Ctrl+C copies the selected row as its trace line.
  table->setFocus();
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  const std::string copied = QApplication::clipboard()->text().toStdString();
  EXPECT_NE(copied.find("viWrite(buf=\"*IDN?\\n\" (6 bytes), cnt=6, retCnt=6) = VI_SUCCESS"), std::string::npos)
      << copied;

  // Errors only, then the write's session only.
  auto* errors = qobject_cast<QCheckBox*>(Named(QStringLiteral("morven-trace-errors")));
  ASSERT_NE(errors, nullptr);
  QTest::mouseClick(errors, Qt::LeftButton, {}, QPoint(8, errors->height() / 2));
  ASSERT_TRUE(errors->isChecked());
  ASSERT_GT(model->rowCount(), 0);
  for (int r = 0; r < model->rowCount(); ++r) EXPECT_EQ(cell(r, 5).rfind("VI_ERROR", 0), 0u) << cell(r, 5);
  QTest::mouseClick(errors, Qt::LeftButton, {}, QPoint(8, errors->height() / 2));
  auto* sessions = qobject_cast<QComboBox*>(Named(QStringLiteral("morven-trace-session")));
  ASSERT_NE(sessions, nullptr);
  sessions->setFocus();
  for (int i = 0; i < sessions->count() && sessions->currentData().toULongLong() != vi; ++i)
    QTest::keyClick(sessions, Qt::Key_Down);
  ASSERT_EQ(sessions->currentData().toULongLong(), vi);
  ASSERT_GT(model->rowCount(), 0);
  char session[16];
  std::snprintf(session, sizeof session, "0x%08X", vi);
  for (int r = 0; r < model->rowCount(); ++r) EXPECT_EQ(cell(r, 2), session);

  // Save as text and as JSON lines: the shown rows, through the dialog.
  for (bool json : {false, true}) {
    const fs::path saved = g_stateDir / (json ? "trace.jsonl" : "trace.txt");
    QTimer::singleShot(200, [saved] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name) {
        name->setText(QString::fromStdString(saved.string()));
        QTest::keyClick(name, Qt::Key_Return);
      } else {
        dialog->reject();
      }
    });
    QTest::mouseClick(Named(json ? QStringLiteral("morven-trace-save-json") : QStringLiteral("morven-trace-save-text")),
                      Qt::LeftButton);
    const std::string text = ReadAll(saved);
    size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(lines, static_cast<size_t>(model->rowCount())) << saved;
    EXPECT_EQ(text.rfind(json ? "{\"format\":1,\"seq\":" : " ", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find(session), std::string::npos);
  }
  System().visa.viClose(vi);
  System().visa.viClose(rm);
}

// A picture of the trace window with entries of each kind (a call, a failed
// call, an asynchronous start and completion, a function without a status):
// every cell of the short columns and every header shows its whole text,
// dark on light.
TEST_F(QtMainWindow, TraceWindowPictureShowsEveryKindReadably) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  QTest::mouseClick(CtrlWidget(host_, HOST_TRACE), Qt::LeftButton);
  ui::ProcessSystemEvents();
  QWidget* trace = Named(QStringLiteral("morven-trace-window"));
  ASSERT_NE(trace, nullptr);
  ViSession rm = 0, vi = 0, bad = 0;
  ASSERT_EQ(System().visa.viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(System().visa.viOpen(rm, kDmm, VI_NULL, 0, &vi), VI_SUCCESS);
  EXPECT_LT(System().visa.viOpen(rm, "GPIB0::29::INSTR", VI_NULL, 0, &bad), VI_SUCCESS);
  ASSERT_EQ(System().visa.viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViUInt32 count = 0;
  System().visa.viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count);
  unsigned char reply[128];
  ViJobId job = 0;
  ASSERT_GE(System().visa.viReadAsync(vi, reply, sizeof reply, &job), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent event = 0;
  ASSERT_EQ(System().visa.viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 2000, &type, &event), VI_SUCCESS);
  System().visa.viClose(event);
  ViUInt8 value = 0;
  System().visa.viPeek8(vi, nullptr, &value);
  QTest::qWait(100);
  ui::ProcessDrawEvents();

  auto* table = qobject_cast<QTableView*>(Named(QStringLiteral("morven-trace-table")));
  ASSERT_NE(table, nullptr);
  QAbstractItemModel* model = table->model();
  std::set<std::string> kinds;
  const QFontMetrics metrics(table->font());
  for (int r = 0; r < model->rowCount(); ++r) {
    const std::string function = model->index(r, 4).data().toString().toStdString();
    const std::string status = model->index(r, 5).data().toString().toStdString();
    if (function == "viReadAsync") kinds.insert("start");
    if (function == "viReadAsync done") kinds.insert("done");
    if (status.rfind("VI_ERROR", 0) == 0) kinds.insert("error");
    if (status == "void") kinds.insert("void");
    if (function == "viWrite") kinds.insert("call");
    for (int c = 0; c < model->columnCount(); ++c) {
      if (c == 7) continue;  // the arguments: whole in the detail pane and the tooltip
      const QString text = model->index(r, c).data().toString();
      EXPECT_LE(metrics.horizontalAdvance(text) + 8, table->columnWidth(c))
          << "row " << r << " column " << c << " cut: " << text.toStdString();
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"call", "error", "start", "done", "void"}));
  // Every column but the arguments lies in sight, the arguments begin in it.
  for (int c = 0; c < 7; ++c)
    EXPECT_LE(table->columnViewportPosition(c) + table->columnWidth(c), table->viewport()->width()) << "column " << c;
  EXPECT_LT(table->columnViewportPosition(7) + 100, table->viewport()->width());
  const QFontMetrics header(table->horizontalHeader()->font());
  for (int c = 0; c < model->columnCount(); ++c) {
    const QString text = model->headerData(c, Qt::Horizontal).toString();
    EXPECT_LE(header.horizontalAdvance(text) + 8, table->columnWidth(c)) << text.toStdString();
  }
  const QPalette palette = table->palette();
  EXPECT_GT(std::abs(palette.color(QPalette::Base).lightness() - palette.color(QPalette::Text).lightness()), 100);
  const QString picture = QStringLiteral(MAINWIN_OUTPUT_DIR "/mainwin-trace-window.png");
  EXPECT_TRUE(trace->grab().save(picture)) << picture.toStdString();
  System().visa.viClose(vi);
  System().visa.viClose(rm);
}
// Opens the trace window with Ctrl+T on the main window.
QWidget* OpenTraceWindow(int host) {
  QWidget* main = PanelWidget(host)->window();
  main->activateWindow();
  if (!QTest::qWaitForWindowActive(main, 5000)) return nullptr;
  QTest::keyClick(main, Qt::Key_T, Qt::ControlModifier);
  ui::ProcessSystemEvents();
  return Named(QStringLiteral("morven-trace-window"));
}

// The row of the table whose arguments hold `args`; -1 when none.
int TraceRowWith(QTableView* table, const QString& args) {
  QAbstractItemModel* model = table->model();
  for (int r = 0; r < model->rowCount(); ++r)
    if (model->index(r, 7).data().toString().contains(args)) return r;
  return -1;
}

// The entry the user picked stays in the detail pane while rows leave the
// table without the user choosing another: the oldest when the table is
// full and the entries keep coming, the others when a filter leaves them
// out. No other row becomes current in the picked one's place (so the pane
// never shows an entry nobody picked).
TEST_F(QtMainWindow, TheDetailPaneStaysWithThePickedEntryWhileRowsLeave) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  ViSession rm = 0, vi = 0, other = 0;
  ASSERT_EQ(System().visa.viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(System().visa.viOpen(rm, kDmm, VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(System().visa.viOpen(rm, kSerial, VI_NULL, 0, &other), VI_SUCCESS);
  QWidget* trace = OpenTraceWindow(host_);
  ASSERT_NE(trace, nullptr);
  auto* table = qobject_cast<QTableView*>(Named(QStringLiteral("morven-trace-table")));
  auto* detail = qobject_cast<QPlainTextEdit*>(Named(QStringLiteral("morven-trace-detail")));
  auto* errors = qobject_cast<QCheckBox*>(Named(QStringLiteral("morven-trace-errors")));
  auto* sessions = qobject_cast<QComboBox*>(Named(QStringLiteral("morven-trace-session")));
  ASSERT_TRUE(table && detail && errors && sessions);

  // Entries of both sessions and failed calls around each picked write.
  auto calls = [&](const char* mark) {
    ViUInt32 count = 0;
    ViSession bad = 0;
    System().visa.viOpen(rm, "GPIB0::29::INSTR", VI_NULL, 0, &bad);
    System().visa.viWrite(vi, reinterpret_cast<ViConstBuf>(mark), static_cast<ViUInt32>(std::strlen(mark)), &count);
    System().visa.viWrite(other, reinterpret_cast<ViConstBuf>("OUTP?\n"), 6, &count);
    System().visa.viOpen(rm, "GPIB0::29::INSTR", VI_NULL, 0, &bad);
    QTest::qWait(60);
  };
  // Many entries recorded straight into the binding's hub, a ring's worth a
  // frame, until the table has dropped its oldest rows.
  auto fill = [&] {
    TraceEntry e;
    e.function = "viGetAttribute";
    e.session = other;
    e.argsHead = "attrName=VI_ATTR_TMO_VALUE, attrValue=2000";
    for (int frame = 0; frame < 400 && TraceRowWith(table, QStringLiteral("FIRST")) >= 0; ++frame) {
      for (size_t i = 0; i < kTraceRingSize - 96; ++i) RecordTrace(HostTrace(), e);
      QTest::qWait(20);
    }
  };
  struct Case {
    const char* what;
    const char* mark;
    std::function<void()> change;
  } cases[] = {
      {"the table drops its oldest rows", "FIRST\n", fill},
      {"Errors only", "SECOND\n",
       [&] { QTest::mouseClick(errors, Qt::LeftButton, {}, QPoint(8, errors->height() / 2)); }},
      {"the other session only", "THIRD\n",
       [&] {
         sessions->setFocus();
         for (int i = 0; i < sessions->count() && sessions->currentData().toULongLong() != other; ++i)
           QTest::keyClick(sessions, Qt::Key_Down);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (errors->isChecked()) QTest::mouseClick(errors, Qt::LeftButton, {}, QPoint(8, errors->height() / 2));
    sessions->setCurrentIndex(0);
    calls(c.mark);
    const QString mark = QString::fromLatin1(c.mark).trimmed();
    const int row = TraceRowWith(table, mark);
    ASSERT_GE(row, 0);
    table->scrollTo(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(row, 0)).center());
    const QString picked = detail->toPlainText();
    ASSERT_TRUE(picked.contains(QStringLiteral("\"%1\\n\"").arg(mark))) << picked.toStdString();
    c.change();
    ui::ProcessSystemEvents();
    EXPECT_EQ(TraceRowWith(table, mark), -1) << "the picked row is still shown";
    EXPECT_EQ(detail->toPlainText().toStdString(), picked.toStdString());
    EXPECT_FALSE(table->currentIndex().isValid())
        << "row " << table->currentIndex().row() << " became current in the picked one's place";
    // A row the user picks next shows, as ever.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_NE(detail->toPlainText().toStdString(), picked.toStdString());
  }
  System().visa.viClose(other);
  System().visa.viClose(vi);
  System().visa.viClose(rm);
}

// The trace window goes with the main window; shown until then, it still
// gives the recording back.
TEST_F(QtMainWindow, TheTraceWindowGoingWithTheMainWindowEndsItsRecording) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_FALSE(TraceOn(TraceFlag(HostTrace())));
  ASSERT_NE(OpenTraceWindow(host_), nullptr);
  EXPECT_TRUE(TraceOn(TraceFlag(HostTrace())));
  CloseAllExtResources();
  ui::StopRuntime();
  started_ = false;
  EXPECT_FALSE(TraceOn(TraceFlag(HostTrace())));
}

// Save as text and Save as JSON lines tell why a file could not be written,
// a full disk included (the write fails only when the file is closed).
TEST_F(QtMainWindow, SavingTheTraceTellsWhyTheFileCouldNotBeWritten) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_NE(OpenTraceWindow(host_), nullptr);
  // One failed call, shown alone: a file of one line, which the stream
  // keeps until the file is closed.
  QTest::qWait(60);
  QTest::mouseClick(Named(QStringLiteral("morven-trace-clear")), Qt::LeftButton);
  ViSession rm = 0, bad = 0;
  ASSERT_EQ(System().visa.viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_LT(System().visa.viOpen(rm, "GPIB0::29::INSTR", VI_NULL, 0, &bad), VI_SUCCESS);
  QTest::qWait(60);
  auto* errors = qobject_cast<QCheckBox*>(Named(QStringLiteral("morven-trace-errors")));
  ASSERT_NE(errors, nullptr);
  QTest::mouseClick(errors, Qt::LeftButton, {}, QPoint(8, errors->height() / 2));
  auto* table = qobject_cast<QTableView*>(Named(QStringLiteral("morven-trace-table")));
  ASSERT_EQ(table->model()->rowCount(), 1);
  struct Case {
    const char* button;
    std::string path;
    std::string reason;
  } cases[] = {
      {"morven-trace-save-text", "/dev/full", std::strerror(ENOSPC)},  // in the user's language
      {"morven-trace-save-json", "/dev/full", std::strerror(ENOSPC)},
      {"morven-trace-save-text", (g_stateDir / "missing" / "trace.txt").string(), std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.button);
    if (c.path == "/dev/full" && access("/dev/full", W_OK) != 0) continue;
    // Answers the file dialog with the path, the question whether to
    // replace it with yes, and notes the messages shown.
    std::vector<std::string> messages;
    bool named = false;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (named || !name) {
          dialog->reject();
          return;
        }
        named = true;
        name->setText(QString::fromStdString(c.path));
        QMetaObject::invokeMethod(name, [name] { QTest::keyClick(name, Qt::Key_Return); }, Qt::QueuedConnection);
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        messages.push_back(box->text().toStdString());
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        QAbstractButton* button = yes ? yes : box->button(QMessageBox::Ok);
        if (button) QMetaObject::invokeMethod(button, [button] { button->click(); }, Qt::QueuedConnection);
      }
    });
    answer.start();
    QTest::mouseClick(Named(QString::fromLatin1(c.button)), Qt::LeftButton);
    answer.stop();
    EXPECT_TRUE(named) << "no file dialog";
    const std::string expected = "Cannot write " + c.path + ": " + c.reason;
    EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end())
        << "shown: " << ::testing::PrintToString(messages);
  }
  System().visa.viClose(rm);
}
// After Identify the list of the bundled resources still shows every row
// whole, without a scroll bar in the way, and the status counts every
// listed name.
TEST_F(QtMainWindow, IdentifyKeepsEveryRowInSightAndCountsEveryName) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  const int rows = list_->model()->rowCount();
  ASSERT_GT(rows, 10);
  auto whole = [&](const char* when) {
    SCOPED_TRACE(when);
    auto* area = qobject_cast<QAbstractScrollArea*>(list_);
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "max " << area->verticalScrollBar()->maximum();
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << "max " << area->horizontalScrollBar()->maximum();
    const QRect view = list_->viewport()->rect();
    // Room for every row, and not much more.
    EXPECT_LT(view.height(), (rows + 2) * RowRect(0).height());
    for (int row = 0; row < rows; ++row) {
      const QRect r = RowRect(row);
      EXPECT_TRUE(view.contains(r)) << "row " << row << " at " << r.top() << ".." << r.bottom() << ", "
                                    << r.left() << ".." << r.right() << " of " << view.height() << "x"
                                    << view.width();
    }
  };
  whole("before Identify");
  QTest::mouseClick(CtrlWidget(host_, HOST_IDENTIFY), Qt::LeftButton);
  auto status = [&] {
    char text[256] = {};
    ui::GetCtrlValText(host_, HOST_IDENTIFY_STATUS, text, sizeof text);
    return std::string(text);
  };
  for (int i = 0; i < 1000 && status().rfind("All", 0) != 0; ++i) QTest::qWait(10);
  ASSERT_EQ(status().rfind("All", 0), 0u) << status();
  QTest::qWait(50);
  whole("after Identify");
  // Every listed name is counted: those asked and those not message-based.
  int asked = 0, skipped = 0;
  ASSERT_EQ(std::sscanf(status().c_str(), "All %d asked, %d not message-based", &asked, &skipped), 2) << status();
  EXPECT_GT(asked, 0);
  EXPECT_EQ(asked + skipped, rows) << status();
}

// Identify's answers come into the list where it is: the list stays where
// the user scrolled it, with the entry chosen, so a click lands on the row
// the user aimed at.
TEST_F(QtMainWindow, IdentifyLeavesTheListWhereTheUserScrolledIt) {
  setenv("MORVEN_SIM_DEVICES", MAINWIN_MANY_DEVICES, 1);
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_GE(Items().size(), 40u);
  QScrollBar* bar = list_->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 10) << "the list shows every entry";
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, RowRect(1).center());
  ASSERT_EQ(Selected(), "GPIB0::2::INSTR");
  // (A view scrolls back to a clicked row once the double click's time is up.)
  QTest::qWait(QApplication::doubleClickInterval() + 200);
  // The wheel down to the end of the list.
  for (int i = 0; i < 20 && bar->value() < bar->maximum(); ++i) {
    const QPoint at = list_->viewport()->rect().center();
    QWheelEvent wheel(at, list_->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list_->viewport(), &wheel);
  }
  const int scrolled = bar->value();
  ASSERT_EQ(scrolled, bar->maximum());

  QTest::mouseClick(CtrlWidget(host_, HOST_IDENTIFY), Qt::LeftButton);
  auto status = [&] {
    char text[256] = {};
    ui::GetCtrlValText(host_, HOST_IDENTIFY_STATUS, text, sizeof text);
    return std::string(text);
  };
  std::set<int> seen;
  for (int i = 0; i < 500 && status().rfind("All", 0) != 0; ++i) {
    QTest::qWait(10);
    seen.insert(bar->value());
  }
  ASSERT_EQ(status().rfind("All", 0), 0u) << status();
  QTest::qWait(50);
  seen.insert(bar->value());
  EXPECT_EQ(seen, std::set<int>{scrolled}) << "the list moved while the answers came";
  EXPECT_EQ(Selected().rfind("GPIB0::2::INSTR ", 0), 0u) << Selected();
  const std::vector<std::string> items = Items();
  const int last = static_cast<int>(items.size()) - 1;
  EXPECT_EQ(std::count_if(items.begin(), items.end(),
                          [](const std::string& item) { return item.find("MORVEN,SIM-IDN") != std::string::npos; }),
            40);
  // A click on the last row, as it is drawn now, chooses it.
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, RowRect(last).center());
  EXPECT_EQ(Selected(), Items().back());
}
// Ctrl+A and Ctrl+C over a table of long writes (each line 16 KiB of
// escapes): the clipboard gets whole lines up to its bound, not gigabytes,
// and a message says how many of the selected rows went.
TEST_F(QtMainWindow, CopyOfManyLongRowsStopsAtTheClipboardsBound) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  QWidget* trace = OpenTraceWindow(host_);
  ASSERT_NE(trace, nullptr);
  auto* table = qobject_cast<QTableView*>(Named(QStringLiteral("morven-trace-table")));
  ASSERT_NE(table, nullptr);
  QTest::qWait(60);
  QTest::mouseClick(Named(QStringLiteral("morven-trace-clear")), Qt::LeftButton);
  std::string data(4096, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 1);
  constexpr int kRows = 1500;
  for (int done = 0; done < kRows;) {
    for (int i = 0; i < 500; ++i, ++done) {
      TraceDataRecord record;
      record.function = "viWrite";
      record.dataName = "buf";
      record.resource = kDmm;
      record.session = 0x10005;
      record.data = data.data();
      record.dataTotal = data.size();
      record.count = record.returnCount = static_cast<uint32_t>(data.size());
      RecordTraceData(HostTrace(), record);
    }
    QTest::qWait(40);
  }
  ASSERT_EQ(table->model()->rowCount(), kRows);

  std::vector<std::string> messages;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      messages.push_back(box->text().toStdString());
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      if (ok) QMetaObject::invokeMethod(ok, [ok] { ok->click(); }, Qt::QueuedConnection);
    }
  });
  answer.start();
  table->setFocus();
  QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  answer.stop();
  const std::string copied = QApplication::clipboard()->text().toStdString();
  EXPECT_LE(copied.size(), 16u << 20);
  ASSERT_FALSE(copied.empty());
  EXPECT_EQ(copied.back(), '\n');
  const size_t lines = static_cast<size_t>(std::count(copied.begin(), copied.end(), '\n'));
  EXPECT_GT(lines, 500u);
  EXPECT_LT(lines, static_cast<size_t>(kRows));
  // Every line whole: the write with its data and its status.
  size_t from = 0;
  for (size_t at = copied.find('\n'); at != std::string::npos; from = at + 1, at = copied.find('\n', from)) {
    const std::string one = copied.substr(from, at - from);
    if (one.find("(4096 bytes), cnt=4096, retCnt=4096) = VI_SUCCESS") == std::string::npos) {
      ADD_FAILURE() << "a line cut: " << one.substr(0, 80) << "..." << one.substr(one.size() > 80 ? one.size() - 80 : 0);
      break;
    }
  }
  const std::string expected = "Copied the first " + std::to_string(lines) + " of " + std::to_string(kRows) +
                               " selected rows: the clipboard takes at most 16 MB of them. Save as text... writes "
                               "every row shown.";
  EXPECT_EQ(messages, std::vector<std::string>{expected});
}

// Answers the next file dialog with path (Return in its name field).
void AnswerFileDialog(const fs::path& path) {
  QTimer::singleShot(200, [path] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name) {
      name->setText(QString::fromStdString(path.string()));
      QTest::keyClick(name, Qt::Key_Return);
    } else {
      dialog->reject();
    }
  });
}

// A read of the DMM's recorded into the host's trace, with this data.
void RecordRead(const std::string& data) {
  TraceEntry e;
  e.session = 0x1001;
  e.resource = kDmm;
  e.function = "viRead";
  e.dataName = "buf";
  e.data = data;
  e.dataTotal = data.size();
  e.hasCounts = true;
  e.count = static_cast<uint32_t>(data.size());
  e.returnCount = e.count;
  RecordTrace(HostTrace(), e);
}

// A sine wave of 4000 int16 samples (amplitude 1000) as a definite-length
// block, and a sweep of 101 values as comma-separated numbers.
std::string SineBlock() {
  std::string block = "#48000";
  for (int i = 0; i < 4000; ++i) {
    const auto v = static_cast<int16_t>(std::lround(1000 * std::sin(2 * M_PI * i / 500.0)));
    block += static_cast<char>(v & 0xFF);
    block += static_cast<char>((v >> 8) & 0xFF);
  }
  return block + "\n";
}
std::string SweepCsv() {
  std::string csv;
  for (int i = 0; i <= 100; ++i) csv += (i ? "," : "") + std::to_string(-20 + 0.4 * i * (100 - i) / 25.0);
  return csv + "\n";
}

class QtTracePlot : public QtMainWindow {
 protected:
  // The trace window with a write, the sine block's read and the sweep's.
  void OpenWithReads() {
    StartQt();
    if (HasFatalFailure() || IsSkipped()) return;
    trace_ = OpenTraceWindow(host_);
    ASSERT_NE(trace_, nullptr);
    // What the ring held before (the system's own calls) is taken, then cleared.
    QTest::qWait(100);
    QTest::mouseClick(Named(QStringLiteral("morven-trace-clear")), Qt::LeftButton);
    TraceEntry write;
    write.session = 0x1001;
    write.resource = kDmm;
    write.function = "viWrite";
    write.dataName = "buf";
    write.data = "WAV:DATA?\n";
    write.dataTotal = write.data.size();
    RecordTrace(HostTrace(), write);
    RecordRead(SineBlock());
    RecordRead(SweepCsv());
    QTest::qWait(100);
    table_ = qobject_cast<QTableView*>(Named(QStringLiteral("morven-trace-table")));
    ASSERT_NE(table_, nullptr);
    ASSERT_EQ(table_->model()->rowCount(), 3);
  }
  void ClickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(table_->viewport(), Qt::LeftButton, modifiers,
                      table_->visualRect(table_->model()->index(row, 0)).center());
  }
  QString Text(const QString& name) {
    auto* label = qobject_cast<QLabel*>(Named(name));
    return label ? label->text() : QStringLiteral("(no %1)").arg(name);
  }
  QWidget* trace_ = nullptr;
  QTableView* table_ = nullptr;
};

// Picking rows plots their reads (a write says it cannot be plotted); the
// type chosen re-reads the data; the wheel zooms, and the statistics and
// the pointer's readout follow what is in sight; two reads overlay; the
// plot and the values export as PNG, SVG and CSV; Plot... opens a window
// with the same plot.
TEST_F(QtTracePlot, PlotsTheSelectedReadsAndFollowsTheZoom) {
  OpenWithReads();
  if (HasFatalFailure() || IsSkipped()) return;
  ClickRow(0);
  EXPECT_EQ(Text(QStringLiteral("morven-trace-plot-note")), QStringLiteral("viWrite is not a read: it cannot be plotted."));
  EXPECT_EQ(Named(QStringLiteral("morven-trace-plot-view")), nullptr) << "the plot is shown for a write";

  ClickRow(1);
  QWidget* view = Named(QStringLiteral("morven-trace-plot-view"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Text(QStringLiteral("morven-trace-plot-guess")), QStringLiteral("Guessed: int16le in a block"));
  const QString whole = Text(QStringLiteral("morven-trace-plot-stats"));
  EXPECT_TRUE(whole.contains(QStringLiteral("[0..3999] 4000 values, min -1000, max 1000, mean 0, RMS 707.")))
      << whole.toStdString();

  // Another type: the bytes read again as int32, half as many values.
  auto* type = qobject_cast<QComboBox*>(Named(QStringLiteral("morven-trace-plot-type")));
  ASSERT_NE(type, nullptr);
  type->setFocus();
  QTest::keyClick(type, Qt::Key_Down);
  EXPECT_EQ(type->currentText(), QStringLiteral("int32"));
  EXPECT_TRUE(Text(QStringLiteral("morven-trace-plot-stats")).contains(QStringLiteral("[0..1999] 2000 values")))
      << Text(QStringLiteral("morven-trace-plot-stats")).toStdString();
  QTest::keyClick(type, Qt::Key_Up);
  EXPECT_EQ(Text(QStringLiteral("morven-trace-plot-stats")), whole);

  // The wheel zooms in about the pointer: fewer values in sight.
  const QPointF middle(view->width() / 2.0, view->height() / 2.0);
  for (int i = 0; i < 3; ++i) {
    QWheelEvent wheel(middle, view->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
  }
  const QString zoomed = Text(QStringLiteral("morven-trace-plot-stats"));
  EXPECT_NE(zoomed, whole);
  const QRegularExpressionMatch inSight =
      QRegularExpression(QStringLiteral("\\[(\\d+)\\.\\.(\\d+)\\] (\\d+) values")).match(zoomed);
  ASSERT_TRUE(inSight.hasMatch()) << zoomed.toStdString();
  EXPECT_GT(inSight.captured(1).toInt(), 0);
  EXPECT_LT(inSight.captured(2).toInt(), 3999);
  EXPECT_LT(inSight.captured(3).toInt(), 4000);

  // The pointer's index and the value there.
  QTest::mouseMove(view, middle.toPoint());
  const QRegularExpressionMatch readout =
      QRegularExpression(QStringLiteral("^index (\\d+): (-?[0-9.e+-]+)$")).match(Text(QStringLiteral("morven-trace-plot-cursor")));
  ASSERT_TRUE(readout.hasMatch()) << Text(QStringLiteral("morven-trace-plot-cursor")).toStdString();
  const int index = readout.captured(1).toInt();
  EXPECT_GE(index, inSight.captured(1).toInt());
  EXPECT_LE(index, inSight.captured(2).toInt());
  EXPECT_NEAR(readout.captured(2).toDouble(), std::lround(1000 * std::sin(2 * M_PI * index / 500.0)), 0.5);

  // Ctrl+click adds the sweep: both are drawn, the sweep is the current read.
  ClickRow(2, Qt::ControlModifier);
  const QString both = Text(QStringLiteral("morven-trace-plot-stats"));
  EXPECT_EQ(both.count(QLatin1Char('\n')), 1) << both.toStdString();
  EXPECT_TRUE(both.contains(QStringLiteral("101 values, min -20, max 20"))) << both.toStdString();
  EXPECT_EQ(Text(QStringLiteral("morven-trace-plot-guess")), QStringLiteral("Guessed: ascii"));

  for (const char* name : {"plot.png", "plot.svg", "plot.csv"}) {
    const fs::path out = g_stateDir / name;
    AnswerFileDialog(out);
    QTest::mouseClick(Named(QStringLiteral("morven-trace-plot-export")), Qt::LeftButton);
    const std::string text = ReadAll(out);
    ASSERT_FALSE(text.empty()) << out;
    if (out.extension() == ".png") {
      QImage image;
      EXPECT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(text.data()), static_cast<int>(text.size()), "PNG"));
      EXPECT_EQ(image.size(), view->size());
    } else if (out.extension() == ".svg") {
      EXPECT_NE(text.find("<svg"), std::string::npos);
    } else {
      EXPECT_EQ(text.rfind("index,value\n0,-20\n", 0), 0u) << text.substr(0, 40);
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 102);
    }
  }

  QTest::mouseClick(Named(QStringLiteral("morven-trace-plot-button")), Qt::LeftButton);
  QWidget* window = Named(QStringLiteral("morven-trace-plot-window"));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isWindow());
  EXPECT_TRUE(Text(QStringLiteral("morven-trace-plot-window-stats")).contains(QStringLiteral("101 values")));
  ClickRow(0);
  EXPECT_EQ(Text(QStringLiteral("morven-trace-plot-window-note")),
            QStringLiteral("viWrite is not a read: it cannot be plotted."));
}

// Pictures of the plot window with the sine block and with the sweep,
// under the default palette and a dark one (saved beside the test for a
// look): the plot's ground follows the palette.
TEST_F(QtTracePlot, PicturesUnderTheDefaultAndADarkPalette) {
  OpenWithReads();
  if (HasFatalFailure() || IsSkipped()) return;
  QTest::mouseClick(Named(QStringLiteral("morven-trace-plot-button")), Qt::LeftButton);
  QWidget* window = Named(QStringLiteral("morven-trace-plot-window"));
  ASSERT_NE(window, nullptr);
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(45, 45, 48));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  dark.setColor(QPalette::Base, QColor(30, 30, 32));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  dark.setColor(QPalette::Button, QColor(55, 55, 58));
  dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
  dark.setColor(QPalette::Highlight, QColor(60, 110, 200));
  const QPalette light = window->palette();
  for (const bool isDark : {false, true}) {
    window->setPalette(isDark ? dark : light);
    for (const int row : {1, 2}) {
      ClickRow(row);
      QWidget* view = Named(QStringLiteral("morven-trace-plot-window-view"));
      ASSERT_NE(view, nullptr);
      ui::ProcessDrawEvents();
      const QImage picture = window->grab().toImage();
      const QString file = QStringLiteral(MAINWIN_OUTPUT_DIR "/trace-plot-%1-%2.png")
                               .arg(row == 1 ? QStringLiteral("sine") : QStringLiteral("sweep"))
                               .arg(isDark ? QStringLiteral("dark") : QStringLiteral("default"));
      EXPECT_TRUE(picture.save(file)) << file.toStdString();
      const QColor ground = view->grab().toImage().pixelColor(2, 2);
      EXPECT_EQ(ground.lightness() < 128, isDark) << file.toStdString() << " ground " << ground.name().toStdString();
    }
  }
}


// Export code from the trace window: the whole trace as Python and the
// selected rows as C, through the menu's actions and the file dialog.
TEST_F(QtTracePlot, ExportsTheTraceAndTheSelectedRowsAsCode) {
  OpenWithReads();
  if (HasFatalFailure() || IsSkipped()) return;
  auto* button = qobject_cast<QPushButton*>(Named(QStringLiteral("morven-trace-export")));
  ASSERT_NE(button, nullptr);
  ASSERT_NE(button->menu(), nullptr);
  auto action = [&](const char* name) { return button->menu()->findChild<QAction*>(QString::fromLatin1(name)); };
  const fs::path python = g_stateDir / "trace.py";
  AnswerFileDialog(python);
  ASSERT_NE(action("morven-trace-export-all-python"), nullptr);
  action("morven-trace-export-all-python")->trigger();
  const std::string script = ReadAll(python);
  EXPECT_NE(script.find("import pyvisa"), std::string::npos) << script;
  EXPECT_NE(script.find("write_raw(b\"WAV:DATA?\\n\")"), std::string::npos) << script;
  EXPECT_NE(script.find(kDmm), std::string::npos) << script;

  ClickRow(0);
  const fs::path c = g_stateDir / "selected.c";
  AnswerFileDialog(c);
  action("morven-trace-export-selected-c")->trigger();
  const std::string program = ReadAll(c);
  EXPECT_NE(program.find("#include <visa.h>"), std::string::npos) << program;
  EXPECT_NE(program.find("viWrite("), std::string::npos) << program;
  EXPECT_EQ(program.find("viRead("), std::string::npos) << "a row not selected was exported";
}

// ---------------------------------------------------------------- window places and sizes

// The child panel of `parent` (its children's too) with the resource name.
int FindPanelBelow(int parent, const char* name) {
  int panels[64];
  const int count = std::min(ui::ListPanels(parent, panels, 64), 64);
  for (int i = 0; i < count; ++i) {
    char text[64] = {};
    ui::GetPanelAttributeText(panels[i], ui::UI_PANEL_RESOURCE_NAME, text, sizeof text);
    if (std::strcmp(text, name) == 0) return panels[i];
    if (const int below = FindPanelBelow(panels[i], name); below > 0) return below;
  }
  return 0;
}

// Clicks the tab label of `panel` whose caption, blanks trimmed, is one of
// `captions` (the model's click: it only brings a page to the front here).
bool ClickTabLabel(int panel, std::initializer_list<const char*> captions) {
  int controls[256];
  const int count = std::min(ui::ListCtrls(panel, controls, 256), 256);
  for (int i = 0; i < count; ++i) {
    int64_t kind = 0;
    ui::GetCtrlAttribute(panel, controls[i], ui::UI_ATTR_CTRL_KIND, &kind);
    if (kind != ui::UI_KIND_LABEL) continue;
    char text[128] = {};
    ui::GetCtrlValText(panel, controls[i], text, sizeof text);
    const QString caption = QString::fromUtf8(text).trimmed();
    for (const char* c : captions) {
      if (caption != QString::fromUtf8(c)) continue;
      int64_t top = 0, left = 0;
      ui::GetCtrlAttribute(panel, controls[i], ui::UI_ATTR_TOP, &top);
      ui::GetCtrlAttribute(panel, controls[i], ui::UI_ATTR_LEFT, &left);
      ui::SimulateClick(panel, controls[i], 1, static_cast<int>(top) + 2, static_cast<int>(left) + 2);
      return true;
    }
  }
  return false;
}

QWidget* SessionWidget(const char* resource) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle().startsWith(QString::fromLatin1(resource))) return w;
  return nullptr;
}

std::string Show(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
         std::to_string(r.y());
}

struct ScreenCase {
  int width, height, scale;
  bool roomBeside;  // a session window fits beside the main window
};

class QtWindowPlaces : public QtMainWindow, public ::testing::WithParamInterface<ScreenCase> {};

// Every window opens inside the screen's available area, with the
// application icon; where there is room, none covers the main window, and
// two session windows do not start at the same place.
TEST_P(QtWindowPlaces, NewWindowsOpenInsideTheScreenBesideTheMainWindow) {
  // Qt reads the screen and the scale once, when the process's application
  // object is made: each screen is tried in a process of its own (this
  // program, run on this case alone).
  if (std::getenv("MORVEN_SCREEN_CASE") == nullptr) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    // The child's environment is made here: between fork and exec only
    // calls that take no lock.
    std::vector<std::string> env = {"MORVEN_SCREEN_CASE=1"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
      execle("/proc/self/exe", "mainwin_test", filter.c_str(), static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case's own run failed (status " << status << ")";
    return;
  }
  screenWidth_ = GetParam().width;
  screenHeight_ = GetParam().height;
  scale_ = GetParam().scale;
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  QWidget* main = PanelWidget(host_)->window();
  const QRect area = main->screen()->availableGeometry();
  EXPECT_EQ(area.width(), screenWidth_ / scale_);

  ASSERT_EQ(OpenVisaSession(kDmm), 1);
  ASSERT_EQ(OpenVisaSession(kSerial), 1);
  QTest::mouseClick(qobject_cast<QPushButton*>(CtrlWidget(host_, HOST_PREFS)), Qt::LeftButton);
  ASSERT_GT(PrefsPanel(), 0);
  QWidget* trace = OpenTraceWindow(host_);
  const char* appName = nullptr;
  const char* helpFile = nullptr;
  GetMorvenPathNames(&appName, &helpFile);
  ASSERT_NE(helpFile, nullptr);
  ASSERT_GE(ui::ShowHelp(helpFile, ui::UI_HELP_KEY, "viRead"), 0);
  ui::ProcessSystemEvents();

  const std::vector<std::pair<std::string, QWidget*>> windows = {
      {"session 1", SessionWidget(kDmm)},
      {"session 2", SessionWidget(kSerial)},
      {"preferences", PanelWidget(PrefsPanel())},
      {"trace window", trace},
      {"help viewer", Named(QStringLiteral("morvenHelpViewer"))},
  };
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_FALSE(main->windowIcon().isNull());
  EXPECT_TRUE(area.contains(main->frameGeometry())) << Show(main->frameGeometry()) << " in " << Show(area);
  for (const auto& [name, w] : windows) {
    ASSERT_NE(w, nullptr) << name;
    ASSERT_TRUE(w->isVisible()) << name;
    const QRect frame = w->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << name << " " << Show(frame) << " not inside " << Show(area);
    EXPECT_FALSE(w->windowIcon().isNull()) << name;
    if (GetParam().roomBeside) {
      EXPECT_FALSE(frame.intersects(main->frameGeometry())) << name << " " << Show(frame) << " covers the main window "
                                                            << Show(main->frameGeometry());
    }
  }
  EXPECT_NE(windows[0].second->frameGeometry().topLeft(), windows[1].second->frameGeometry().topLeft());

  // A message popup too (it goes over its parent, inside the area).
  QRect popup;
  QTimer look;
  look.setInterval(20);
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    popup = box->frameGeometry();
    EXPECT_FALSE(box->windowIcon().isNull());
    QMetaObject::invokeMethod(box, [box] { box->done(0); }, Qt::QueuedConnection);
  });
  look.start();
  ui::MessagePopup("Morven", "A message");
  look.stop();
  EXPECT_TRUE(popup.isValid());
  EXPECT_TRUE(area.contains(popup)) << Show(popup) << " not inside " << Show(area);
}

INSTANTIATE_TEST_SUITE_P(Screens, QtWindowPlaces,
                         ::testing::Values(ScreenCase{1600, 1000, 1, true}, ScreenCase{3200, 2000, 2, true},
                                           ScreenCase{1024, 768, 1, false}),
                         // Named by the screen ("1600x1000_scale1"), so that the
                         // test's name is the same in every run (the struct's
                         // padding printed as bytes was not).
                         [](const ::testing::TestParamInfo<ScreenCase>& screen) {
                           return std::to_string(screen.param.width) + "x" + std::to_string(screen.param.height) +
                                  "_scale" + std::to_string(screen.param.scale);
                         });

// A session window maximised and resized by the window system, as a user's
// drag arrives: the model's sizes follow, the Read page's data box grows
// with the window (its margins to the page's edges stay), Execute keeps to
// the right edge, and the widgets stand where the model says. Pictures
// before and after: mainwin-resize-before.png, -maximised.png, -after.png.
TEST_F(QtMainWindow, ASessionWindowMaximisedAndResizedGrowsItsReadDataBox) {
  StartQt();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(OpenVisaSession(kDmm), 1);
  int panels[64];
  int window = 0;
  for (int i = 0, n = std::min(ui::ListPanels(0, panels, 64), 64); i < n; ++i) {
    char title[256] = {};
    ui::GetPanelAttributeText(panels[i], ui::UI_PANEL_TITLE, title, sizeof title);
    int64_t visible = 0;
    ui::GetPanelAttribute(panels[i], ui::UI_PANEL_VISIBLE, &visible);
    if (visible && std::string(title).rfind(kDmm, 0) == 0) window = panels[i];
  }
  ASSERT_GT(window, 0);
  ASSERT_TRUE(ClickTabLabel(window, {"Basic I/O"}));
  const int read = FindPanelBelow(window, "READ");
  ASSERT_GT(read, 0);
  for (int page = 0, n = std::min(ui::ListPanels(window, panels, 64), 64); page < n; ++page)
    ClickTabLabel(panels[page], {"viRead", "Read"});
  ui::ProcessDrawEvents();
  QWidget* session = PanelWidget(window)->window();
  ASSERT_TRUE(session->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  ASSERT_NE(session->minimumSize(), session->maximumSize());

  auto value = [](int panel, int attr) {
    int64_t v = 0;
    ui::GetPanelAttribute(panel, attr, &v);
    return v;
  };
  auto ctrl = [](int panel, int control, int attr) {
    int64_t v = 0;
    ui::GetCtrlAttribute(panel, control, attr, &v);
    return v;
  };
  const int data = ui::FindCtrlByName(read, "DATA");
  const int execute = ui::FindCtrlByName(read, "EXECUTE");
  ASSERT_GT(data, 0);
  const int64_t rightMargin = value(read, ui::UI_PANEL_WIDTH) - ctrl(read, data, ui::UI_ATTR_LEFT) -
                              ctrl(read, data, ui::UI_ATTR_WIDTH);
  const int64_t bottomMargin = value(read, ui::UI_PANEL_HEIGHT) - ctrl(read, data, ui::UI_ATTR_TOP) -
                               ctrl(read, data, ui::UI_ATTR_HEIGHT);
  const int64_t executeMargin = value(read, ui::UI_PANEL_WIDTH) - ctrl(read, execute, ui::UI_ATTR_LEFT);
  const int64_t dataWidth = ctrl(read, data, ui::UI_ATTR_WIDTH), dataHeight = ctrl(read, data, ui::UI_ATTR_HEIGHT);
  ui::SetCtrlValText(read, data, "*IDN?\nMorven,Simulated DMM,0,1.0\n");
  EXPECT_TRUE(session->grab().save(QStringLiteral(MAINWIN_OUTPUT_DIR "/mainwin-resize-before.png")));

  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(value(window, ui::UI_PANEL_WIDTH), session->width());
    EXPECT_EQ(value(window, ui::UI_PANEL_HEIGHT), session->height());
    EXPECT_EQ(value(read, ui::UI_PANEL_WIDTH) - ctrl(read, data, ui::UI_ATTR_LEFT) - ctrl(read, data, ui::UI_ATTR_WIDTH),
              rightMargin);
    EXPECT_EQ(value(read, ui::UI_PANEL_HEIGHT) - ctrl(read, data, ui::UI_ATTR_TOP) - ctrl(read, data, ui::UI_ATTR_HEIGHT),
              bottomMargin);
    EXPECT_EQ(value(read, ui::UI_PANEL_WIDTH) - ctrl(read, execute, ui::UI_ATTR_LEFT), executeMargin);
    QWidget* box = CtrlWidget(read, data);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->geometry(), QRect(static_cast<int>(ctrl(read, data, ui::UI_ATTR_LEFT)),
                                     static_cast<int>(ctrl(read, data, ui::UI_ATTR_TOP)),
                                     static_cast<int>(ctrl(read, data, ui::UI_ATTR_WIDTH)),
                                     static_cast<int>(ctrl(read, data, ui::UI_ATTR_HEIGHT))));
    EXPECT_TRUE(box->isVisibleTo(session));
  };
  // Waits (bounded) for the window system's answer to a request.
  auto settle = [&](QSize wanted) {
    for (int i = 0; i < 200 && session->size() != wanted; ++i) ui::RunEventsFor(10);
    ui::ProcessSystemEvents();
    ui::ProcessDrawEvents();
  };

  const QSize available = session->screen()->availableGeometry().size();
  session->showMaximized();
  for (int i = 0; i < 200 && session->width() < available.width() - 40; ++i) ui::RunEventsFor(10);
  ui::ProcessSystemEvents();
  ui::ProcessDrawEvents();
  EXPECT_GT(session->width(), 720 + 100);
  check("maximised");
  EXPECT_GT(ctrl(read, data, ui::UI_ATTR_WIDTH), dataWidth + 100);
  EXPECT_GT(ctrl(read, data, ui::UI_ATTR_HEIGHT), dataHeight + 100);
  EXPECT_TRUE(session->grab().save(QStringLiteral(MAINWIN_OUTPUT_DIR "/mainwin-resize-maximised.png")));

  session->showNormal();
  settle(QSize(720, 520));
  session->resize(900, 640);  // a drag of the bottom-right corner
  settle(QSize(900, 640));
  ASSERT_EQ(session->size(), QSize(900, 640));
  check("resized");
  EXPECT_EQ(ctrl(read, data, ui::UI_ATTR_WIDTH), dataWidth + 180);
  EXPECT_EQ(ctrl(read, data, ui::UI_ATTR_HEIGHT), dataHeight + 120);
  EXPECT_TRUE(session->grab().save(QStringLiteral(MAINWIN_OUTPUT_DIR "/mainwin-resize-after.png")));

  // Not below the window's first size.
  session->resize(300, 200);
  settle(QSize(720, 520));
  EXPECT_EQ(session->size(), QSize(720, 520));
  check("at its minimum");
  EXPECT_EQ(ctrl(read, data, ui::UI_ATTR_WIDTH), dataWidth);
}
#endif

}  // namespace
