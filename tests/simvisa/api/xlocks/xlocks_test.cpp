// SPDX-License-Identifier: MIT
// VISA locks held against other processes: a lock_holder process takes
// locks on the resource this process opens too, both with the lock folder
// of the test (MORVEN_VISA_LOCK_DIR).
#include <gtest/gtest.h>
#include <morven/visa.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "lock_holder.h"

namespace {

constexpr const char* kRsrc = "GPIB0::5::INSTR";

// The lock folder of this test program, made before any VISA call and
// removed at the end.
struct LockDir {
  std::string path;
  LockDir() {
    char tmpl[] = "/tmp/morven-xlocks-test-XXXXXX";
    if (::mkdtemp(tmpl)) path = tmpl;
    ::setenv("MORVEN_VISA_LOCK_DIR", path.c_str(), 1);
    ::setenv("MORVEN_SIM_DEVICES", XLOCKS_DEVICES, 1);
  }
  ~LockDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
} lockDir;

class CrossProcessLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(lockDir.path.empty());
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, kRsrc, VI_NULL, 0, &vi), VI_SUCCESS);
    ASSERT_TRUE(other.ready());
  }
  void TearDown() override { viClose(rm); }
  ViStatus Write() {
    ViUInt32 n = 0;
    return viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n);
  }
  ViStatus Read() {
    char buf[64];
    ViUInt32 n = 0;
    return viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n);
  }
  ViStatus Shared(const char* key, ViUInt32 timeout = VI_TMO_IMMEDIATE) {
    char given[256] = "";
    return viLock(vi, VI_SHARED_LOCK, timeout, key, given);
  }
  ViSession rm = VI_NULL, vi = VI_NULL;
  LockHolder other{LOCK_HOLDER, kRsrc};
};

TEST_F(CrossProcessLocks, AnExclusiveLockShutsThisProcessOutUntilItEnds) {
  ASSERT_EQ(Write(), VI_SUCCESS);
  ASSERT_EQ(other.Do("x 0"), VI_SUCCESS);
  EXPECT_EQ(Write(), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(Read(), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(Shared("K"), VI_ERROR_RSRC_LOCKED);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 100, VI_NULL, VI_NULL), VI_ERROR_TMO);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // The refused lock left nothing behind here.
  EXPECT_EQ(viUnlock(vi), VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(Write(), VI_ERROR_RSRC_LOCKED);

  ASSERT_EQ(other.Do("u"), VI_SUCCESS);
  EXPECT_EQ(Write(), VI_SUCCESS);
  EXPECT_EQ(Read(), VI_SUCCESS);
  // And the other way round: this process's lock holds against the other.
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(other.Do("x 0"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(other.Do("x 50"), VI_ERROR_TMO);
  EXPECT_EQ(other.Do("s K 0"), VI_ERROR_RSRC_LOCKED);
  ASSERT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(other.Do("x 0"), VI_SUCCESS);
}

TEST_F(CrossProcessLocks, AWaitEndsWhenTheOtherProcessUnlocks) {
  ASSERT_EQ(other.Do("x 0"), VI_SUCCESS);
  ViStatus waited = VI_ERROR_SYSTEM_ERROR;
  std::thread waiter([&] { waited = viLock(vi, VI_EXCLUSIVE_LOCK, 20000, VI_NULL, VI_NULL); });
  // Another session of this process comes and goes while the wait goes on.
  ViSession second = VI_NULL;
  ASSERT_EQ(viOpen(rm, kRsrc, VI_NULL, 0, &second), VI_SUCCESS);
  EXPECT_EQ(viClose(second), VI_SUCCESS);
  EXPECT_EQ(other.Do("u"), VI_SUCCESS);
  waiter.join();
  EXPECT_EQ(waited, VI_SUCCESS);
  EXPECT_EQ(other.Do("x 0"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
}

// A shared lock of the other process with key K, and what this process asks.
struct SharedCase {
  const char* name;
  ViAccessMode type;
  const char* key;
  ViUInt32 timeout;
  ViStatus lock;   // what viLock answers
  ViStatus write;  // what viWrite answers after it
};

const SharedCase kSharedCases[] = {
    {"SameKey", VI_SHARED_LOCK, "K", VI_TMO_IMMEDIATE, VI_SUCCESS, VI_SUCCESS},
    {"SameKeyWaiting", VI_SHARED_LOCK, "K", 100, VI_SUCCESS, VI_SUCCESS},
    {"OtherKey", VI_SHARED_LOCK, "L", VI_TMO_IMMEDIATE, VI_ERROR_RSRC_LOCKED, VI_ERROR_RSRC_LOCKED},
    {"OtherKeyWaiting", VI_SHARED_LOCK, "L", 50, VI_ERROR_TMO, VI_ERROR_RSRC_LOCKED},
    {"NoKey", VI_SHARED_LOCK, nullptr, VI_TMO_IMMEDIATE, VI_ERROR_RSRC_LOCKED, VI_ERROR_RSRC_LOCKED},
    {"Exclusive", VI_EXCLUSIVE_LOCK, nullptr, VI_TMO_IMMEDIATE, VI_ERROR_RSRC_LOCKED, VI_ERROR_RSRC_LOCKED},
    {nullptr, 0, nullptr, 0, 0, 0},
};

TEST_F(CrossProcessLocks, ASharedLockLetsInItsKeyOnly) {
  for (const SharedCase* c = kSharedCases; c->name; ++c) {
    SCOPED_TRACE(c->name);
    ASSERT_EQ(other.Do("s K 0"), VI_SUCCESS);
    EXPECT_EQ(Write(), VI_ERROR_RSRC_LOCKED);
    ViStatus st = c->type == VI_SHARED_LOCK ? Shared(c->key, c->timeout)
                                            : viLock(vi, c->type, c->timeout, VI_NULL, VI_NULL);
    EXPECT_EQ(st, c->lock);
    EXPECT_EQ(Write(), c->write);
    if (st >= VI_SUCCESS) {
      EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
    }
    ASSERT_EQ(other.Do("u"), VI_SUCCESS);
    EXPECT_EQ(Write(), VI_SUCCESS);
  }
}

TEST_F(CrossProcessLocks, TheKeyOfThisProcessBindsTheOther) {
  ASSERT_EQ(Shared("K"), VI_SUCCESS);
  EXPECT_EQ(other.Do("s L 0"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(other.Do("s - 0"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(other.Do("s K 0"), VI_SUCCESS);
  // The first holder goes; the key stays with the one left.
  ASSERT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(Write(), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(Shared("L"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(Shared("K"), VI_SUCCESS);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  // With every shared holder gone, a new key may be set.
  ASSERT_EQ(other.Do("u"), VI_SUCCESS);
  EXPECT_EQ(Shared("L"), VI_SUCCESS);
  EXPECT_EQ(other.Do("s K 0"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
}

TEST_F(CrossProcessLocks, AnExclusiveLockOverASharedOneGoesBackToSharing) {
  ASSERT_EQ(other.Do("s K 0"), VI_SUCCESS);
  ASSERT_EQ(other.Do("x 0"), VI_SUCCESS);
  EXPECT_EQ(Shared("K"), VI_ERROR_RSRC_LOCKED);
  ASSERT_EQ(other.Do("u"), VI_SUCCESS_NESTED_SHARED);  // the exclusive one ends, the shared one stays
  EXPECT_EQ(Write(), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(Shared("L"), VI_ERROR_RSRC_LOCKED);
  ASSERT_EQ(Shared("K"), VI_SUCCESS);
  // Shared by both: neither may take it exclusively.
  EXPECT_EQ(other.Do("x 0"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
}

// How the other process ends its hold: each frees the resource at once.
TEST_F(CrossProcessLocks, NestingUnlockCloseAndDeathRelease) {
  ASSERT_EQ(other.Do("x 0"), VI_SUCCESS);
  ASSERT_EQ(other.Do("x 0"), VI_SUCCESS_NESTED_EXCLUSIVE);
  ASSERT_EQ(other.Do("u"), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(Write(), VI_ERROR_RSRC_LOCKED);
  ASSERT_EQ(other.Do("u"), VI_SUCCESS);
  EXPECT_EQ(Write(), VI_SUCCESS);

  ASSERT_EQ(other.Do("s K 0"), VI_SUCCESS);
  ASSERT_EQ(other.Do("x 0"), VI_SUCCESS);
  EXPECT_EQ(Write(), VI_ERROR_RSRC_LOCKED);
  ASSERT_EQ(other.Do("c"), VI_SUCCESS);  // closing the session ends both
  EXPECT_EQ(Write(), VI_SUCCESS);
  EXPECT_EQ(Shared("L"), VI_SUCCESS);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);

  ASSERT_EQ(other.Do("o"), VI_SUCCESS);
  ASSERT_EQ(other.Do("x 0"), VI_SUCCESS);
  EXPECT_EQ(Write(), VI_ERROR_RSRC_LOCKED);
  other.Kill();
  EXPECT_EQ(Write(), VI_SUCCESS);
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
}

}  // namespace
