// The window allow list for plugin commands: a call is granted when at least
// one entry for its command covers the calling window (by label glob) and the
// kind of page (the app's own local pages).
#pragma once

#include "app.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace fw {

// Glob match of a window label: "*" any run of characters, "?" one
// character; everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

class Acl {
 public:
  explicit Acl(std::vector<AclEntry> entries);

  // The entries for `command` that cover a call from the window `window`
  // whose page is (or is not) one of the app's own. Empty: not granted.
  std::vector<const AclEntry*> covering(std::string_view command, std::string_view window, bool local_page) const;

 private:
  std::vector<AclEntry> entries_;
  std::unordered_multimap<std::string, std::size_t> by_command_;
};

}  // namespace fw
