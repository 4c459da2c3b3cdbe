/*
 * Checks a suggested file name and writes exported bytes to a chosen path. The check decodes one
 * code point at a time and stops at the first forbidden one; the write reports failure as text and
 * success as an empty optional.
 */
#include "main/export/export_writer.hpp"

#include "framework/atomic_write.hpp"
#include "main/os_error.hpp"

#include <system_error>

namespace ostrilon::exporting {

namespace {

// Decodes one code point; malformed bytes count as one (allowed) character,
// since they cannot be a control character or a separator.
uint32_t next_code_point(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is skipped, so a separator after a broken lead is still seen: C3 2F gives
    // U+FFFD, then '/'.
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

}  // namespace

bool valid_export_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size();) {
    uint32_t cp = next_code_point(name, i);
    // C1 controls take two bytes in UTF-8, such as C2 85 for U+0085, so the test needs code
    // points.
    if (cp == '/' || cp == '\\' || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

std::optional<std::string> write_export(const std::string& chosen, const std::vector<uint8_t>& bytes) {
  if (chosen.find('\0') != std::string::npos) return std::string(kNulInPathText);
  std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (std::error_code e = fw::write_file_atomically(chosen, content)) return os_error_text(e.value());
  return std::nullopt;
}

}  // namespace ostrilon::exporting
