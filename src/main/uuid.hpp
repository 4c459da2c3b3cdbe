// Version-4 UUIDs from the kernel's random source, for the user id and the
// names of temporary save files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrilon {

// Lower-case hyphenated form of 16 bytes with the version and variant bits set.
std::string format_uuid_v4(std::array<uint8_t, 16> bytes);

// A fresh UUID, or nullopt with `*err` set to the errno of the random source.
std::optional<std::string> random_uuid_v4(int* err = nullptr);

}  // namespace ostrilon
