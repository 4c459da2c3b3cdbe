// The start-up sweep of save files a killed host left behind.
#include "main/save_sweep.hpp"
#include "main/commands.hpp"
#include "workspace_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

using namespace ostrilon;
using namespace ostrilon::testing;

namespace {

// This must stay above kLeftover, which is built from it. Constants in one source file are
// initialised in the order they are defined.
const std::string kId = "0f8e2c9a-4b1d-4e6f-9a2b-3c4d5e6f7a8b";
const std::string kLeftover = ".ostrilon-save-" + kId;

// Moves both the access and the modification time into the past. lutimes changes a link itself and
// not its target. A failed assertion here returns from this helper only, so the calling test
// carries on.
void age(const fs::path& p, int seconds_ago) {
  struct timeval tv[2];
  gettimeofday(&tv[0], nullptr);
  tv[0].tv_sec -= seconds_ago;
  tv[1] = tv[0];
  ASSERT_EQ(lutimes(p.c_str(), tv), 0);
}

// Names are relative to the folder and kept in a set, so comparisons don't depend on the order in
// which the system lists entries.
std::set<std::string> names_below(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

class SaveSweep : public TempHome {
 protected:
  // The flag outlives a single test. Clearing it here, even after a failed assertion, keeps later
  // listings from leaving files out.
  void TearDown() override {
    set_save_sweep_running(false);
    TempHome::TearDown();
  }
};

}  // namespace

TEST(SaveLeftoverName, OnlyThePrefixAndALowerCaseUuid) {
  EXPECT_TRUE(is_save_leftover_name(kLeftover));
  // Each name breaks the pattern in one way: upper-case digits, one digit short, one character too
  // many, no UUID at all, no leading dot, and an underscore in place of a dash.
  const std::string others[] = {".ostrilon-save-0F8E2C9A-4B1D-4E6F-9A2B-3C4D5E6F7A8B",
                                ".ostrilon-save-" + kId.substr(1),
                                kLeftover + "x",
                                ".ostrilon-save-notes.txt",
                                "ostrilon-save-" + kId,
                                ".ostrilon-save-0f8e2c9a_4b1d-4e6f-9a2b-3c4d5e6f7a8b"};
  for (const std::string& name : others) EXPECT_FALSE(is_save_leftover_name(name)) << name;
}

TEST_F(SaveSweep, RemovesOldLeftoversOnlyAndNeverFollowsLinks) {
  fs::create_directories(workspace_ / "deep" / "er");
  fs::create_directories(home_ / "outside");
  fs::create_symlink(home_ / "outside", workspace_ / "link");
  const fs::path old_files[] = {workspace_ / kLeftover, workspace_ / "deep" / "er" / kLeftover};
  for (const auto& p : old_files) spit(p, "partial");
  // Replacing the first digit of the id gives another valid leftover name, so nothing but its age
  // protects this file.
  spit(workspace_ / "deep" / (".ostrilon-save-" + std::string("1") + kId.substr(1)), "new");  // a write right now
  spit(workspace_ / ".ostrilon-save-notes.txt", "mine");
  spit(home_ / "outside" / kLeftover, "not ours");
  fs::create_directory(workspace_ / "deep" / (".ostrilon-save-2" + kId.substr(1)));  // a folder of that name
  // Ageing comes after the files are written, since writing would set the modification time back
  // to now.
  for (const auto& p : old_files) age(p, 60);
  age(workspace_ / ".ostrilon-save-notes.txt", 60);
  age(home_ / "outside" / kLeftover, 60);
  age(workspace_ / "deep" / (".ostrilon-save-2" + kId.substr(1)), 60);

  // The cut-off lies between the two groups: files aged by 60 seconds fall before it, and the one
  // just written falls after it.
  auto start = std::chrono::system_clock::now() - std::chrono::seconds(5);
  EXPECT_EQ(sweep_save_leftovers(workspace_.string(), start), 2u);
  for (const auto& p : old_files) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(workspace_ / "deep" / (".ostrilon-save-1" + kId.substr(1))));
  EXPECT_TRUE(fs::exists(workspace_ / ".ostrilon-save-notes.txt"));
  // This file has the right name and is old enough to go. It survives because the sweep doesn't
  // walk through the link to its folder.
  EXPECT_TRUE(fs::exists(home_ / "outside" / kLeftover));
  EXPECT_TRUE(fs::is_directory(workspace_ / "deep" / (".ostrilon-save-2" + kId.substr(1))));
}

TEST_F(SaveSweep, StopsAtTheListingLimit) {
  // Breadth-first: the root's own entries come before anything in a folder.
  fs::create_directories(workspace_ / "sub");
  for (int i = 0; i < 5; ++i) spit(workspace_ / ("f" + std::to_string(i)), "x");
  spit(workspace_ / "sub" / kLeftover, "partial");
  age(workspace_ / "sub" / kLeftover, 60);
  auto start = std::chrono::system_clock::now();
  // The leftover in sub is the eighth item, after the root and its six entries. A limit of 7 ends
  // the sweep just before it and 8 just reaches it, whatever order the root's entries come in.
  EXPECT_EQ(sweep_save_leftovers(workspace_.string(), start, 7), 0u);  // root, sub, five files
  EXPECT_TRUE(fs::exists(workspace_ / "sub" / kLeftover));
  EXPECT_EQ(sweep_save_leftovers(workspace_.string(), start, 8), 1u);
  EXPECT_FALSE(fs::exists(workspace_ / "sub" / kLeftover));
}

TEST_F(SaveSweep, ListingsLeaveLeftoversOutUntilTheSweepIsDone) {
  spit(workspace_ / kLeftover, "partial");
  spit(workspace_ / "kept.txt", "x");
  auto list = [&] {
    return run_task(workspace_io("list", std::nullopt, std::nullopt, std::nullopt, state_, "Files")).json;
  };
  // Setting the flag by hand, with no sweep started, shows the listing in the state where the
  // leftover is still on disk.
  set_save_sweep_running(true);
  EXPECT_EQ(list().find(kLeftover), std::string::npos) << list();
  EXPECT_NE(list().find("kept.txt"), std::string::npos);

  age(workspace_ / kLeftover, 60);
  start_save_sweep(workspace_.string());
  // The sweep may finish after start_save_sweep has returned, so the test polls the flag for about
  // a second, 100 times 10 ms, before it looks at the disk.
  for (int i = 0; i < 100 && save_sweep_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(save_sweep_running());
  EXPECT_FALSE(fs::exists(workspace_ / kLeftover));
  EXPECT_EQ(names_below(workspace_), (std::set<std::string>{"kept.txt"}));
}
