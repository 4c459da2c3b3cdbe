#include "acl.hpp"

#include <algorithm>

namespace fw {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice and no
  // recursion depth to worry about for hostile patterns.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Acl::Acl(std::vector<AclEntry> entries) : entries_(std::move(entries)) {
  for (std::size_t i = 0; i < entries_.size(); ++i) by_command_.emplace(entries_[i].command, i);
}

std::vector<const AclEntry*> Acl::covering(std::string_view command, std::string_view window, bool local_page) const {
  std::vector<std::size_t> hits;
  auto [b, e] = by_command_.equal_range(std::string(command));
  for (auto it = b; it != e; ++it) {
    const AclEntry& entry = entries_[it->second];
    // Only grants for local pages exist; a grant for remote pages would need
    // the remote origins it names, which entries do not carry.
    if (!entry.local || !local_page) continue;
    bool window_ok = std::any_of(entry.windows.begin(), entry.windows.end(),
                                 [&](const std::string& w) { return glob_match(w, window); });
    if (window_ok) hits.push_back(it->second);
  }
  std::sort(hits.begin(), hits.end());  // keep the configured order
  std::vector<const AclEntry*> out;
  for (auto i : hits) out.push_back(&entries_[i]);
  return out;
}

}  // namespace fw
