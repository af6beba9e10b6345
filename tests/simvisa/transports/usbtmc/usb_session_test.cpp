// SPDX-License-Identifier: MIT
// USB INSTR sessions of libmorvenvisa.so on a USB488 interface played by
// the stand-in libusb-1.0.so.0 of this folder (found through
// LD_LIBRARY_PATH, as the real one is found in the system's library path):
// viGpibControlREN as the control requests of USB488 (REN_CONTROL,
// GO_TO_LOCAL, LOCAL_LOCKOUT) that reach the device.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <morven/visa.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

// The library looks at the machine's USB only where /dev/bus/usb is there,
// which it is not in most containers; the test program's stat says it is
// (everything else goes to the kernel), so that the stand-in is asked.
extern "C" int stat(const char* path, struct stat* buf) noexcept {
  if (std::strcmp(path, "/dev/bus/usb") == 0) {
    std::memset(buf, 0, sizeof *buf);
    buf->st_mode = S_IFDIR | 0755;
    return 0;
  }
  return static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, buf, 0));
}

namespace {

constexpr const char* kRsrc = "USB0::0x1A2B::0x0001::STANDIN1::INSTR";

// The stand-in's controls (the same library the VISA library loads).
template <class F>
F Control(const char* name) {
  static void* lib = ::dlopen("libusb-1.0.so.0", RTLD_NOW);  // kept: the VISA library loads the same
  return lib ? reinterpret_cast<F>(::dlsym(lib, name)) : nullptr;
}

std::string Desc(ViStatus st) {
  char buf[256] = "";
  viStatusDesc(VI_NULL, st, buf);
  return buf;
}

class UsbSession : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_ = Control<void (*)(int)>("standin_reset");
    log_ = Control<const char* (*)()>("standin_log");
    remote_ = Control<int (*)()>("standin_remote");
    lockout_ = Control<int (*)()>("standin_lockout");
    ASSERT_TRUE(reset_ && log_ && remote_ && lockout_) << "the stand-in libusb-1.0.so.0 is on LD_LIBRARY_PATH";
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
  }
  void TearDown() override { viClose(rm_); }
  // Opens the interface; the stand-in's flags: 1 it takes the REN requests,
  // 2 it stalls LOCAL_LOCKOUT all the same.
  ViSession Open(int flags) {
    reset_(flags);
    ViSession vi = VI_NULL;
    ViStatus st = viOpen(rm_, kRsrc, VI_NULL, 0, &vi);
    EXPECT_EQ(st, VI_SUCCESS) << Desc(st);
    return vi;
  }
  // The control requests since the last call, other than GET_CAPABILITIES.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    std::string text = log_();
    size_t seen = seen_;
    seen_ = text.size();
    for (size_t at = seen; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      if (line.find(" 7 ") == std::string::npos) out.push_back(line);
      at = end + 1;
    }
    return out;
  }

  ViSession rm_ = VI_NULL;
  void (*reset_)(int) = nullptr;
  const char* (*log_)() = nullptr;
  int (*remote_)() = nullptr;
  int (*lockout_)() = nullptr;
  size_t seen_ = 0;
};

// The requests of each mode, in order (USB488 4.3.2 to 4.3.4: class
// requests to the interface, device to host, wLength 1; REN_CONTROL's
// wValue 1 asserts REN, 0 unasserts it), and what the device is left in.
TEST_F(UsbSession, ControlRenSendsTheUsb488Requests) {
  ViSession vi = Open(1);
  ASSERT_NE(vi, VI_NULL);
  const std::string renOn = "A1 160 0001 0000 1", renOff = "A1 160 0000 0000 1", gtl = "A1 161 0000 0000 1",
                    llo = "A1 162 0000 0000 1";
  struct Case {
    ViUInt16 mode;
    std::vector<std::string> requests;
    int remote, lockout;  // REN and the lockout afterwards
  };
  const Case cases[] = {
      {VI_GPIB_REN_ASSERT, {renOn}, 1, 0},
      {VI_GPIB_REN_DEASSERT, {renOff}, 0, 0},
      {VI_GPIB_REN_ASSERT_ADDRESS, {renOn}, 1, 0},
      {VI_GPIB_REN_ASSERT_LLO, {renOn, llo}, 1, 1},
      {VI_GPIB_REN_ADDRESS_GTL, {gtl}, 1, 1},
      {VI_GPIB_REN_DEASSERT_GTL, {gtl, renOff}, 0, 0},
      {VI_GPIB_REN_ASSERT_ADDRESS_LLO, {renOn, llo}, 1, 1},
      {VI_GPIB_REN_DEASSERT, {renOff}, 0, 0},
  };
  Requests();  // what the open sent
  for (const Case& c : cases) {
    EXPECT_EQ(viGpibControlREN(vi, c.mode), VI_SUCCESS) << "mode " << c.mode;
    EXPECT_EQ(Requests(), c.requests) << "mode " << c.mode;
    EXPECT_EQ(remote_(), c.remote) << "mode " << c.mode;
    EXPECT_EQ(lockout_(), c.lockout) << "mode " << c.mode;
  }
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ADDRESS_GTL + 1), VI_ERROR_INV_MODE);
  EXPECT_TRUE(Requests().empty()) << "an invalid mode sends nothing";
  viClose(vi);
}

// An interface whose capabilities lack REN_CONTROL is sent none of the
// three requests: every mode answers VI_ERROR_NSUP_OPER (an invalid mode
// still VI_ERROR_INV_MODE), and the session goes on working.
TEST_F(UsbSession, WithoutRenControlNothingIsSent) {
  ViSession vi = Open(0);
  ASSERT_NE(vi, VI_NULL);
  Requests();
  for (ViUInt16 mode = VI_GPIB_REN_DEASSERT; mode <= VI_GPIB_REN_ADDRESS_GTL; ++mode)
    EXPECT_EQ(viGpibControlREN(vi, mode), VI_ERROR_NSUP_OPER) << "mode " << mode;
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ADDRESS_GTL + 1), VI_ERROR_INV_MODE);
  EXPECT_TRUE(Requests().empty());
  ViUInt32 n = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*RST\n"), 5, &n), VI_SUCCESS);
  EXPECT_EQ(n, 5u);
  viClose(vi);
}

// A device that says it takes the requests and then stalls one answers
// VI_ERROR_IO. A stall on the control pipe is the device's answer to that
// request alone: nothing is cleared, and the next request goes.
TEST_F(UsbSession, ARefusedRequestIsAnIoErrorAndTheNextOneGoes) {
  ViSession vi = Open(1 | 2);
  ASSERT_NE(vi, VI_NULL);
  Requests();
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ASSERT_LLO), VI_ERROR_IO);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"A1 160 0001 0000 1", "A1 162 0000 0000 1"}));
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_DEASSERT_GTL), VI_SUCCESS);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"A1 161 0000 0000 1", "A1 160 0000 0000 1"}));
  EXPECT_EQ(remote_(), 0);
  viClose(vi);
}

}  // namespace
