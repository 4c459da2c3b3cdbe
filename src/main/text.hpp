// Text helpers shared by the commands: UTF-8 checks and the compact JSON
// pieces the answers are built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrilon {

// Every invalid sequence becomes one U+FFFD per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);
bool utf8_valid(std::string_view bytes);

// Appends `s` (valid UTF-8) as a JSON string literal.
void append_json_string(std::string& out, std::string_view s);
std::string json_string(std::string_view s);

// A JSON array of numbers 0..255, one per byte: "[1,2,3]".
std::string json_byte_array(const uint8_t* data, std::size_t size);

}  // namespace ostrilon
