// Writing an exported file where the user chose to put it.
#pragma once

#include "framework/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrilon::exporting {

constexpr std::size_t kExportLimit = 4194304;

// True when `name` may be suggested as a file name: not empty, not "." or
// "..", and free of '/', '\\' and the C0 and C1 control characters.
bool valid_export_name(std::string_view name);

// Replaces (or creates) `path` with exactly `bytes`, through
// fw::write_file_atomically: a full disk or a crash never leaves the old file
// half overwritten; a new file gets 0666 less the umask, an existing one keeps
// its permission bits. Fails with the system's error text.
fw::Result<void> write_export(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace ostrilon::exporting
