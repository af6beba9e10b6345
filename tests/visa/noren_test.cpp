// SPDX-License-Identifier: MIT
// A VISA library that lacks the optional viGpibControlREN.
#include "binding_test_util.h"

#include <cstdio>
#include <string>
#include <thread>

#include "morven/platform.h"

namespace {

TEST(VisaBindingMissingOptional, LoadsAndForwardsUnchanged) {
  ViSession rm = 0;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(rm, 0x1234u);
  EXPECT_TRUE(IsVisaLibraryLoaded());

  ViUInt8 v8 = 0;
  EXPECT_EQ(viIn8(3, 2, ViBusAddress{5} << 40, &v8), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(v8, 10);  // 3 + 2 + 5: every argument arrived, the 64-bit offset whole
  ViUInt16 cell = 100, v16 = 0;
  viPeek16(7, &cell, &v16);
  EXPECT_EQ(v16, 107);

  char desc[256] = "";
  EXPECT_EQ(viStatusDesc(9, VI_ERROR_TMO, desc), VI_WARN_UNKNOWN_STATUS);  // the library's own answer
  EXPECT_STREQ(desc, "fake 9 0xBFFF0015");

  EXPECT_EQ(viMove(1, 2, 0x300000000ULL, 4, 5, 0x600000000ULL, 7, 0x800000000ULL), VI_SUCCESS);
  ViByte data[64] = {};
  ViUInt32 count = 0;
  ASSERT_EQ(viRead(1, data, sizeof data, &count), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "1 2 300000000 4 5 600000000 7 800000000");
}

TEST(VisaBindingMissingOptional, MissingEntryIsNotImplementedEveryTime) {
  for (int i = 0; i < 2; ++i) EXPECT_EQ(static_cast<ViUInt32>(viGpibControlREN(1, 1)), 0xBFFF0081u);
  ViSession rm = 0;
  EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
}

TEST(VisaBindingMissingOptional, VariadicFormsPassTheirArguments) {
  ViByte data[64] = {};
  ViUInt32 count = 0;
  ASSERT_EQ(viPrintf(1, "%d-%s-%c", 42, "abc", 'z'), VI_SUCCESS);
  ASSERT_EQ(viRead(1, data, sizeof data, &count), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "42-abc-z");

  int number = 0;
  char word[8] = "";
  EXPECT_EQ(viScanf(1, "%d %7s", &number, word), VI_SUCCESS);
  EXPECT_EQ(number, 42);
  EXPECT_STREQ(word, "abc");

  number = 0;
  EXPECT_EQ(viQueryf(1, "*IDN?\n", "%d", &number), VI_SUCCESS);
  EXPECT_EQ(number, 7);

  ViByte buffer[64] = {};
  EXPECT_EQ(viSPrintf(1, buffer, "%x|%s", 255u, "q"), VI_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "ff|q");
  number = 0;
  EXPECT_EQ(viSScanf(1, reinterpret_cast<const ViByte*>("123"), "%d", &number), VI_SUCCESS);
  EXPECT_EQ(number, 123);
}

// Once loaded, calls go straight through: a load mutex held by another
// thread must not hold them up.
TEST(VisaBindingMissingOptional, LaterCallsDoNotTakeTheLoadMutex) {
  ViSession rm = 0;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  char name[64];
  std::snprintf(name, sizeof name, "Corvane Tessera/PAV VISA Library %d", platform::CurrentProcessId());
  std::promise<void> held, done;
  std::thread holder([&] {
    platform::NamedMutex* m = platform::CreateNamedMutex(name);
    bool taken = platform::WaitNamedMutex(m, 2000);
    held.set_value();
    done.get_future().wait_for(std::chrono::seconds(5));
    if (taken) platform::ReleaseNamedMutex(m);
    platform::CloseNamedMutex(m);
  });
  held.get_future().wait();
  EXPECT_EQ(FinishesOnOtherThread([] {
              ViSession s = 0;
              return viOpenDefaultRM(&s);
            }),
            VI_SUCCESS);
  done.set_value();
  holder.join();
}

}  // namespace
