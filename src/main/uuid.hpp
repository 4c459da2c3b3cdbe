// Version-4 UUIDs from the kernel's random source, for the user id and the
// names of temporary save files.
#pragma once

#include "framework/result.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace ostrilon {

// Lower-case hyphenated form of 16 bytes with the version and variant bits set.
std::string format_uuid_v4(std::array<uint8_t, 16> bytes);

// A fresh UUID, or the random source's failure.
fw::Result<std::string> random_uuid_v4();

}  // namespace ostrilon
