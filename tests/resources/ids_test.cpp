// SPDX-License-Identifier: MIT
// The generated id header agrees with the loader, and uirids refuses names
// that would collide.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture_ids.h"
#include "resource.h"

namespace {

static_assert(READ == 22 && IN == 10 && MAIN == 28);
static_assert(READ_COUNT == 1 && READ_EXECUTE == 3, "the unnamed label in between takes id 2");
static_assert(IN_WIDTH16 == IN_WIDTH8 + 1 && IN_WIDTH32 == IN_WIDTH16 + 1);

TEST(UirIds, HeaderMatchesLoader) {
  std::string error;
  auto file = ui::res::LoadResourceFile(FIXTURE_UIR, &error);
  ASSERT_TRUE(file) << error;
  const ui::res::PanelDesc* read = file->FindPanel(READ);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->FindControl("COUNT")->id, READ_COUNT);
  EXPECT_EQ(read->FindControl("EXECUTE")->id, READ_EXECUTE);
  EXPECT_EQ(read->FindControl("STATUS")->id, READ_STATUS);
  EXPECT_EQ(read->FindControl("DATA")->id, READ_DATA);
  const ui::res::PanelDesc* in = file->FindPanel(IN);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->FindControl("VALUE")->id, IN_VALUE);
  EXPECT_EQ(file->FindPanel(MAIN)->FindControl("TIMER")->id, MAIN_TIMER);
}

std::string Write(const std::string& name, const std::string& text) {
  std::string path = testing::TempDir() + std::to_string(::getpid()) + "_" + name;
  std::ofstream(path) << text;
  return path;
}

int RunUirids(const std::string& uir, const std::string& out, const std::string& err) {
  std::string cmd = std::string(UIRIDS) + " '" + uir + "' '" + out + "' 2>'" + err + "'";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UirIds, CollidingNamesAndUnchangedOutput) {
  // Panel A_B's control C and panel A's control B_C would both be A_B_C.
  std::string bad = Write("collide.uir",
                          "panels:\n"
                          "  - {number: 1, name: A_B, controls: [{name: C, kind: button}]}\n"
                          "  - number: 2\n"
                          "    name: A\n"
                          "    controls:\n"
                          "      - {name: B_C, kind: button}\n");
  std::string out = testing::TempDir() + std::to_string(::getpid()) + "_collide.h";
  std::string err = testing::TempDir() + std::to_string(::getpid()) + "_collide.err";
  EXPECT_EQ(RunUirids(bad, out, err), 1);
  EXPECT_EQ(Slurp(err), bad + ":6: id name A_B_C is already made at line 2\n");

  // A second run with the same result leaves the header untouched, so that
  // nothing that includes it is rebuilt.
  std::string good = Write("good.uir", "panels:\n  - {number: 3, name: P, controls: [{name: X, kind: led}]}\n");
  std::string header = testing::TempDir() + std::to_string(::getpid()) + "_good_ids.h";
  ASSERT_EQ(RunUirids(good, header, err), 0);
  EXPECT_NE(Slurp(header).find("inline constexpr int P_X = 1;"), std::string::npos);
  struct stat before {}, after {};
  ASSERT_EQ(::stat(header.c_str(), &before), 0);
  ASSERT_EQ(RunUirids(good, header, err), 0);
  ASSERT_EQ(::stat(header.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

}  // namespace
