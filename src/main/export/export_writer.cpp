#include "main/export/export_writer.hpp"

#include "framework/atomic_write.hpp"
#include "framework/os_error.hpp"
#include "main/os_error.hpp"
#include "text/text.hpp"

#include <system_error>

namespace ostrilon::exporting {

bool valid_export_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Malformed bytes decode as U+FFFD, an allowed character: they can be
  // neither a control character nor a separator.
  for (std::size_t i = 0; i < name.size();) {
    uint32_t cp = text::utf8_next(name, i);
    if (cp == '/' || cp == '\\' || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

fw::Result<void> write_export(const std::string& chosen, const std::vector<uint8_t>& bytes) {
  if (chosen.find('\0') != std::string::npos) return fw::fail(kNulInPathText);
  std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (std::error_code e = fw::write_file_atomically(chosen, content)) return fw::os_fail(e.value());
  return {};
}

}  // namespace ostrilon::exporting
