// SPDX-License-Identifier: MIT
#include "morven/platform.h"

#include "morven/installdirs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs fn on a thread of its own and gives its result, or fails the test
// when it does not finish within two seconds.
template <class Fn>
auto OnOtherThread(Fn fn) {
  auto result = std::async(std::launch::async, fn);
  EXPECT_EQ(result.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  return result.get();
}

fs::path DirectoryOf(const std::string& file) {
  return fs::canonical(file).parent_path();
}

// ---------------------------------------------------------------- threads

TEST(PlatformThreads, ExitHooksRunInReverseOrderWhenTheThreadEnds) {
  struct Record {
    std::vector<int> order;
    bool bodyDone = false;
    bool ranAfterBody = false;
    unsigned long id = 0;
  } record;
  auto body = [](void* p) {
    auto* r = static_cast<Record*>(p);
    r->id = platform::CurrentThreadId();
    EXPECT_TRUE(platform::AtThreadExit([](void* q) { static_cast<Record*>(q)->order.push_back(1); }, r));
    EXPECT_TRUE(platform::AtThreadExit(
        [](void* q) {
          auto* rr = static_cast<Record*>(q);
          rr->ranAfterBody = rr->bodyDone;
          rr->order.push_back(2);
        },
        r));
    r->bodyDone = true;
  };
  platform::Thread* t = platform::CreateThread(body, &record);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(platform::JoinThread(t));
  EXPECT_EQ(record.order, (std::vector<int>{2, 1}));
  EXPECT_TRUE(record.ranAfterBody);
  EXPECT_NE(record.id, 0u);
  EXPECT_NE(record.id, platform::CurrentThreadId());
}

TEST(PlatformThreads, DetachedThreadRunsItsBody) {
  std::promise<int> done;
  auto body = [](void* p) { static_cast<std::promise<int>*>(p)->set_value(platform::CurrentProcessId()); };
  ASSERT_TRUE(platform::DetachThread(platform::CreateThread(body, &done)));
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(result.get(), static_cast<int>(getpid()));
  EXPECT_EQ(platform::CreateThread(nullptr, nullptr), nullptr);
  EXPECT_FALSE(platform::JoinThread(nullptr));
}

TEST(PlatformThreads, SleepWaitsAtLeastTheTime) {
  auto start = std::chrono::steady_clock::now();
  platform::Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// ---------------------------------------------------------------- named mutex

TEST(PlatformNamedMutex, SameNameIsOneMutexAcrossThreads) {
  platform::NamedMutex* a = platform::CreateNamedMutex("morven test mutex");
  platform::NamedMutex* other = platform::CreateNamedMutex("morven test mutex 2");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(platform::WaitNamedMutex(a));
  ASSERT_TRUE(platform::WaitNamedMutex(a, 0));  // recursive for its owner
  auto tryTake = [](const char* name) {
    platform::NamedMutex* b = platform::CreateNamedMutex(name);
    bool taken = platform::WaitNamedMutex(b, 50);
    bool released = platform::ReleaseNamedMutex(b);
    platform::CloseNamedMutex(b);
    return taken && released;
  };
  EXPECT_FALSE(OnOtherThread([&] { return tryTake("morven test mutex"); }));
  EXPECT_TRUE(OnOtherThread([&] { return tryTake("morven test mutex 2"); }));
  EXPECT_FALSE(OnOtherThread([&] { return platform::ReleaseNamedMutex(a); }));  // not the owner
  ASSERT_TRUE(platform::ReleaseNamedMutex(a));
  EXPECT_FALSE(OnOtherThread([&] { return tryTake("morven test mutex"); }));  // still owned once
  ASSERT_TRUE(platform::ReleaseNamedMutex(a));
  EXPECT_FALSE(platform::ReleaseNamedMutex(a));
  EXPECT_TRUE(OnOtherThread([&] { return tryTake("morven test mutex"); }));
  platform::CloseNamedMutex(a);
  platform::CloseNamedMutex(other);
  EXPECT_EQ(platform::CreateNamedMutex(""), nullptr);
}

TEST(PlatformNamedMutex, WaiterGetsTheMutexWhenReleased) {
  platform::NamedMutex* a = platform::CreateNamedMutex("morven handoff");
  ASSERT_TRUE(platform::WaitNamedMutex(a));
  std::atomic<bool> waiting{false};
  auto waiter = std::async(std::launch::async, [&] {
    platform::NamedMutex* b = platform::CreateNamedMutex("morven handoff");
    waiting = true;
    bool taken = platform::WaitNamedMutex(b, 2000);
    bool released = platform::ReleaseNamedMutex(b);
    platform::CloseNamedMutex(b);
    return taken && released;
  });
  while (!waiting) platform::Sleep(1);
  platform::Sleep(20);
  ASSERT_TRUE(platform::ReleaseNamedMutex(a));
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  platform::CloseNamedMutex(a);
}

// ---------------------------------------------------------------- modules

struct Peer {
  platform::Module module = platform::LoadSharedLibrary(PEER_MODULE);
  using Take = bool (*)(const char*, unsigned);
  template <class F>
  F Get(const char* name) {
    return reinterpret_cast<F>(platform::ResolveName(module, name));
  }
};

TEST(PlatformModules, MutexIsSharedWithAnotherModule) {
  Peer peer;
  ASSERT_NE(peer.module, nullptr) << platform::LastLibraryError();
  auto take = peer.Get<Peer::Take>("PeerTakeMutex");
  ASSERT_NE(take, nullptr);
  platform::NamedMutex* m = platform::CreateNamedMutex("morven shared 42");
  ASSERT_TRUE(platform::WaitNamedMutex(m));
  EXPECT_FALSE(OnOtherThread([&] { return take("morven shared 42", 50); }));
  EXPECT_TRUE(OnOtherThread([&] { return take("morven shared 43", 50); }));
  platform::ReleaseNamedMutex(m);
  EXPECT_TRUE(OnOtherThread([&] { return take("morven shared 42", 50); }));
  platform::CloseNamedMutex(m);
  EXPECT_TRUE(platform::UnloadSharedLibrary(peer.module));
}

TEST(PlatformModules, LoadedLibraryIsLocalAndHasAttachDetach) {
  Peer peer;
  ASSERT_NE(peer.module, nullptr) << platform::LastLibraryError();
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "PeerTakeMutex"), nullptr);  // not global
  auto attachedAs = peer.Get<platform::Module (*)()>("PeerAttachedAs");
  ASSERT_NE(attachedAs, nullptr);
  EXPECT_EQ(attachedAs(), peer.module);
  EXPECT_EQ(platform::ModuleOfAddress(reinterpret_cast<void*>(attachedAs)), peer.module);

  EXPECT_EQ(fs::path(platform::GetModuleDirectory(peer.module)), DirectoryOf(PEER_MODULE));

  platform::Module detachedAs = nullptr;
  peer.Get<void (*)(platform::Module*)>("PeerNoteDetach")(&detachedAs);
  ASSERT_TRUE(platform::UnloadSharedLibrary(peer.module));
  EXPECT_EQ(detachedAs, peer.module);
}

TEST(PlatformModules, DirectoryOfModuleLoadedByRelativePath) {
  const std::string before = platform::GetCurrentDir();
  ASSERT_FALSE(before.empty());
  fs::path file = fs::canonical(PEER_MODULE);
  ASSERT_EQ(chdir(file.parent_path().c_str()), 0);
  platform::Module module = platform::LoadSharedLibrary(("./" + file.filename().string()).c_str());
  ASSERT_EQ(chdir("/"), 0);
  ASSERT_NE(module, nullptr) << platform::LastLibraryError();
  EXPECT_EQ(fs::path(platform::GetModuleDirectory(module)), file.parent_path());
  platform::UnloadSharedLibrary(module);
  ASSERT_EQ(chdir(before.c_str()), 0);
}

// A module's files and its user's settings: beside it in the build tree;
// for a module in <prefix>/lib next to <prefix>/share/morven, that folder
// and the user's configuration directory.
TEST(PlatformModules, DataAndSettingsDirectoriesBesideAndInstalled) {
  fs::path built = fs::canonical(PEER_MODULE);
  platform::Module beside = platform::LoadSharedLibrary(built.c_str());
  ASSERT_NE(beside, nullptr) << platform::LastLibraryError();
  EXPECT_EQ(fs::path(platform::GetModuleDataDirectory(beside)), built.parent_path());
  EXPECT_EQ(fs::path(platform::GetModuleSettingsDirectory(beside)), built.parent_path());
  platform::UnloadSharedLibrary(beside);

  fs::path prefix = fs::temp_directory_path() / ("morven-platform-prefix-" + std::to_string(getpid()));
  fs::remove_all(prefix);
  fs::create_directories(prefix / "lib");
  fs::create_directories(prefix / "share" / "morven");
  fs::copy_file(built, prefix / "lib" / built.filename());
  platform::Module installed = platform::LoadSharedLibrary((prefix / "lib" / built.filename()).c_str());
  ASSERT_NE(installed, nullptr) << platform::LastLibraryError();
  EXPECT_EQ(platform::GetModuleDataDirectory(installed), fs::canonical(prefix / "share" / "morven").string());  // no ".."

  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* expected;
  };
  const Case cases[] = {
      {"/xdg/config", "/home/u", "/xdg/config/morven"},
      {"relative/config", "/home/u", "/home/u/.config/morven"},  // not absolute: ignored
      {nullptr, "/home/u", "/home/u/.config/morven"},
      {"", "/home/u", "/home/u/.config/morven"},
      // No HOME (a service, env -i): the password database's home, never
      // the prefix.
      {nullptr, nullptr, nullptr},
      {nullptr, "", nullptr},
  };
  const struct passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  const std::string databaseSettings = std::string(user->pw_dir) + "/.config/morven";
  std::string savedXdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  bool hadXdg = std::getenv("XDG_CONFIG_HOME") != nullptr;
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const Case& c : cases) {
    if (c.xdg) {
      setenv("XDG_CONFIG_HOME", c.xdg, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    if (c.home) {
      setenv("HOME", c.home, 1);
    } else {
      unsetenv("HOME");
    }
    EXPECT_EQ(platform::GetModuleSettingsDirectory(installed), std::string(c.expected ? c.expected : databaseSettings.c_str()))
        << (c.xdg ? c.xdg : "(unset)") << ", " << (c.home ? c.home : "(unset)");
  }
  if (hadXdg) {
    setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  setenv("HOME", savedHome.c_str(), 1);
  platform::UnloadSharedLibrary(installed);
  fs::remove_all(prefix);
}

// Installed is a module in one of the prefix's folders for programs and
// libraries, the private one under the library folder too, next to
// <prefix>/share/morven; a module in any other folder of such a prefix keeps
// its files beside itself.
TEST(PlatformModules, InstalledOnlyInThePrefixsModuleFolders) {
  struct Case {
    std::string folder;
    bool installed;
  };
  const Case cases[] = {
      {MORVEN_INSTALL_BINDIR, true},
      {MORVEN_INSTALL_LIBDIR, true},
      {MORVEN_INSTALL_PRIVATE_LIBDIR, true},
      {std::string(MORVEN_INSTALL_PRIVATE_LIBDIR) + "/plugins", false},
      {std::string("my") + MORVEN_INSTALL_PRIVATE_LIBDIR, false},  // ends in it, not a folder of it
  };
  fs::path built = fs::canonical(PEER_MODULE);
  fs::path prefix = fs::temp_directory_path() / ("morven-platform-folders-" + std::to_string(getpid()));
  for (const Case& c : cases) {
    fs::remove_all(prefix);
    fs::create_directories(prefix / c.folder);
    fs::create_directories(prefix / MORVEN_INSTALL_DATADIR);
    fs::copy_file(built, prefix / c.folder / built.filename());
    platform::Module module = platform::LoadSharedLibrary((prefix / c.folder / built.filename()).c_str());
    ASSERT_NE(module, nullptr) << platform::LastLibraryError();
    const std::string data = platform::GetModuleDataDirectory(module);
    ASSERT_FALSE(data.empty()) << c.folder;
    fs::path expected = c.installed ? prefix / MORVEN_INSTALL_DATADIR : prefix / c.folder;
    EXPECT_EQ(data, fs::canonical(expected).string()) << c.folder;
    platform::UnloadSharedLibrary(module);
  }
  fs::remove_all(prefix);
}

TEST(PlatformModules, ExecutableDirectoryAndFailures) {
  const std::string dir = platform::GetModuleDirectory(nullptr);
  EXPECT_EQ(fs::path(dir), DirectoryOf("/proc/self/exe"));
  static int here;
  EXPECT_EQ(platform::GetModuleDirectory(platform::ModuleOfAddress(&here)), dir);

  EXPECT_EQ(platform::LoadSharedLibrary("/nonexistent/libnothing.so"), nullptr);
  EXPECT_STRNE(platform::LastLibraryError(), "");
  Peer peer;
  EXPECT_EQ(platform::ResolveName(peer.module, "NoSuchName"), nullptr);
  platform::UnloadSharedLibrary(peer.module);
}

// ---------------------------------------------------------------- current directory

TEST(PlatformCurrentDir, SetRefusesPathsOverTheLimit) {
  const std::string before = platform::GetCurrentDir();
  ASSERT_FALSE(before.empty());
  std::string tmp = fs::canonical(fs::temp_directory_path()).string();
  struct Case {
    std::string path;
    size_t limit;
    bool changes;
  } cases[] = {
      {tmp, tmp.size(), true},
      {tmp, tmp.size() - 1, false},
      {tmp + "/no such directory here", 4096, false},
      {"", 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_EQ(platform::SetCurrentDir(c.path.c_str(), c.limit), c.changes);
    EXPECT_EQ(platform::GetCurrentDir(), c.changes ? c.path : before);
  }
  ASSERT_EQ(chdir(before.c_str()), 0);
}

// ---------------------------------------------------------------- registry

class PlatformRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morven-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    setenv("MORVEN_REGISTRY_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("MORVEN_REGISTRY_ROOT");
    fs::remove_all(root);
  }
  void MakeKey(const std::string& dir, const char* value = nullptr) {
    fs::create_directories(root / dir);
    if (value) std::ofstream(root / dir / "@default") << value;
  }
  fs::path root;
};

TEST_F(PlatformRegistry, KeysAndDefaultValues) {
  MakeKey("SOFTWARE/Corvane/Fernway", "installed");
  MakeKey("SOFTWARE/Corvane/PAV");              // key without a default value
  MakeKey("SOFTWARE/Corvane/Odd/@default");     // "@default" that is no file
  struct Case {
    const char* key;
    long open;
    long query;
    unsigned size;
  } cases[] = {
      {"SOFTWARE\\Corvane\\Fernway", platform::REG_OK, platform::REG_OK, 10},
      {"SOFTWARE\\Corvane\\PAV", platform::REG_OK, platform::REG_NOT_FOUND, 0},
      {"SOFTWARE\\Corvane\\Odd", platform::REG_OK, platform::REG_NOT_FOUND, 0},
      {"SOFTWARE\\Corvane\\Missing", platform::REG_NOT_FOUND, 0, 0},
      {"SOFTWARE\\Corvane\\Fernway\\@default", platform::REG_NOT_FOUND, 0, 0},  // a value is no key
      {"SOFTWARE\\..\\SOFTWARE\\Corvane", platform::REG_BAD_NAME, 0, 0},
      {"SOFTWARE\\\\Corvane", platform::REG_BAD_NAME, 0, 0},
      {"SOFTWARE\\Corvane\\", platform::REG_BAD_NAME, 0, 0},
      {"SOFTWARE/Corvane", platform::REG_BAD_NAME, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    platform::RegistryKey* key = nullptr;
    ASSERT_EQ(platform::OpenRegistryKey(c.key, &key), c.open);
    if (c.open != platform::REG_OK) {
      EXPECT_EQ(key, nullptr);
      continue;
    }
    unsigned type = 99, size = 0;
    EXPECT_EQ(platform::QueryRegistryDefaultValue(key, &type, nullptr, &size), c.query);
    if (c.query == platform::REG_OK) {
      EXPECT_EQ(type, platform::REG_TYPE_SZ);
      EXPECT_EQ(size, c.size);
    }
    platform::CloseRegistryKey(key);
  }
}

TEST_F(PlatformRegistry, ValueDataAndShortBuffer) {
  MakeKey("SOFTWARE/Corvane/Fernway", "installed");
  platform::RegistryKey* key = nullptr;
  ASSERT_EQ(platform::OpenRegistryKey("SOFTWARE\\Corvane\\Fernway", &key), platform::REG_OK);
  char data[16] = "xxxxxxxxxxxxxxx";
  unsigned size = 4;
  EXPECT_EQ(platform::QueryRegistryDefaultValue(key, nullptr, data, &size), platform::REG_MORE_DATA);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(data[0], 'x');
  size = sizeof data;
  EXPECT_EQ(platform::QueryRegistryDefaultValue(key, nullptr, data, &size), platform::REG_OK);
  EXPECT_STREQ(data, "installed");
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(platform::QueryRegistryDefaultValue(key, nullptr, data, nullptr), platform::REG_INVALID_PARAMETER);
  platform::CloseRegistryKey(key);
}

TEST(PlatformRegistryRoot, EnvironmentChoosesTheRoot) {
  struct Case {
    const char* root;
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/r/oot", "/x/dg", "/h/ome", "/r/oot"},
      {"", "/x/dg", "/h/ome", "/x/dg/morven/registry"},
      {nullptr, "/x/dg", "/h/ome", "/x/dg/morven/registry"},
      {nullptr, "relative", "/h/ome", "/h/ome/.config/morven/registry"},
      {nullptr, nullptr, "/h/ome", "/h/ome/.config/morven/registry"},
      // No HOME: the password database's home folder.
      {nullptr, nullptr, nullptr, "(database)"},
  };
  const struct passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  const std::string databaseRoot = std::string(user->pw_dir) + "/.config/morven/registry";
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  std::string xdg = savedXdg ? savedXdg : "";
  auto put = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected ? c.expected : "(none)");
    put("MORVEN_REGISTRY_ROOT", c.root);
    put("XDG_CONFIG_HOME", c.xdg);
    put("HOME", c.home);
    EXPECT_EQ(platform::GetRegistryRoot(),
              !c.expected ? std::string() : std::strcmp(c.expected, "(database)") == 0 ? databaseRoot : std::string(c.expected));
  }
  unsetenv("MORVEN_REGISTRY_ROOT");
  put("XDG_CONFIG_HOME", savedXdg ? xdg.c_str() : nullptr);
  put("HOME", savedHome.empty() ? nullptr : savedHome.c_str());
}

}  // namespace

// A regular file opens for ordinary (blocking) reads; what is not one is
// refused at once with its errno and a reason. alarm() ends the test
// program should an open ever wait on the FIFO.
TEST(PlatformFiles, OpenRegularFileRefusesAllButRegularFiles) {
  char pattern[] = "/tmp/morven-files-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  std::ofstream(dir / "plain") << "text";
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  alarm(10);

  char reason[128] = "x";
  int fd = platform::OpenRegularFile((dir / "plain").c_str(), reason, sizeof reason);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(reason, "");
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  char text[8] = {};
  EXPECT_EQ(read(fd, text, sizeof text), 4);
  close(fd);

  const struct {
    std::string path;
    int error;
    const char* reason;
  } refused[] = {
      {(dir / "fifo").string(), EINVAL, "Is a FIFO, not a regular file"},
      {dir.string(), EISDIR, "Is a directory"},
      {"/dev/zero", EINVAL, "Is a character device, not a regular file"},
      {(dir / "missing").string(), ENOENT, "No such file or directory"},
      {"", ENOENT, "No such file or directory"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_EQ(platform::OpenRegularFile(c.path.c_str(), reason, sizeof reason), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_STREQ(reason, c.reason);
  }
  EXPECT_EQ(platform::OpenRegularFile(nullptr), -1);  // no reason asked for
  alarm(0);
  std::filesystem::remove_all(dir);
}

// Temporaries of saves whose process is gone go; those of running processes
// (this one, a child that still runs) and other names stay.
TEST(PlatformFiles, RemoveStaleTemporariesTakesOnlyThoseOfDeadProcesses) {
  char pattern[] = "/tmp/morven-stale-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(live, 0);
  const std::string base = (dir / "morven.history").string();
  const std::string gone = base + ".tmp" + std::to_string(dead);
  const std::vector<std::string> kept = {base + ".tmp" + std::to_string(getpid()), base + ".tmp" + std::to_string(live),
                                         base + ".tmpabc", base + ".tmp", base + ".tmp" + std::to_string(dead) + "x",
                                         (dir / "morven.ini.tmp").string() + std::to_string(dead), base};
  for (const std::string& name : kept) std::ofstream(name) << "x";
  std::ofstream(gone) << "x";
  EXPECT_EQ(platform::RemoveStaleTemporaries(base.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(gone));
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(name)) << name;
  EXPECT_EQ(platform::RemoveStaleTemporaries((dir / "missing" / "morven.history").c_str()), 0);
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
  std::filesystem::remove_all(dir);
}
