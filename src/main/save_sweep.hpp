// Temporary save files that a host ended mid-write left behind.
//
// A workspace write goes through a sibling named ".ostrilon-save-" and a
// UUID that is renamed over the target; a host killed in between leaves the
// sibling forever. At start-up a background sweep removes those older than
// the process, and until it is done listings leave such names out.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrilon {

// A listing of the page holds at most this many nodes; the sweep looks no
// further than that.
inline constexpr std::size_t kSweepLimit = 10'000;

// True for ".ostrilon-save-" followed by a lower-case hyphenated UUID.
bool is_save_leftover_name(std::string_view name);

// Walks `root` breadth-first, never through a symbolic link, over at most
// `limit` folders and files (the root among them), and removes the regular
// files of leftover name last changed before `older_than`. Returns how many
// it removed.
std::size_t sweep_save_leftovers(const std::string& root, std::chrono::system_clock::time_point older_than,
                                 std::size_t limit = kSweepLimit);

// Starts the sweep of `root` on a thread of its own and returns at once.
void start_save_sweep(const std::string& root);

// True while a sweep started by start_save_sweep() runs. Tests set it.
bool save_sweep_running();
void set_save_sweep_running(bool running);

}  // namespace ostrilon
