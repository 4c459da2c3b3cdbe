// fuzz-sources: src/framework/args.cpp src/text/text.cpp
// The decoding every app command's arguments go through: the JSON reader and
// the typed reads the command table makes. Whatever the text, the reader
// must not crash, and wherever nlohmann's parser accepts the text as well,
// the two must agree on every argument (the reader's answers for parsed
// values come from that parser).
#include "framework/args.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void read_like_the_commands(fw::ArgMap map) {
  fw::ArgReader r("fuzz", map);
  std::string s;
  std::optional<std::string> os;
  std::optional<bool> ob;
  std::vector<uint8_t> b;
  std::optional<std::vector<uint8_t>> obytes;
  uint16_t port = 0;
  std::optional<uint64_t> timeout;
  (void)(r.text("operation", s) && r.text("path", os) && r.bytes("bytes", obytes) && r.boolean("recursive", ob) &&
         r.u64("timeout", timeout) && r.u16("port", port) && r.bytes("data", b));
}

void same(const fw::ArgValue& ours, const fw::ArgValue& theirs) {
  if (ours.kind != theirs.kind) std::abort();
  if (ours.kind == fw::ArgValue::Kind::Object) return;
  if (fw::describe_unexpected(ours) != fw::describe_unexpected(theirs)) std::abort();
  if (ours.kind == fw::ArgValue::Kind::Array && (ours.bytes != theirs.bytes || ours.bytes_error != theirs.bytes_error))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = fw::parse_args(text);
  if (ours) read_like_the_commands(*ours);

  // nlohmann skips a byte order mark, ends the text at a NUL byte and has no
  // nesting limit; ours does none of these.
  if (text.substr(0, 3) == "\xEF\xBB\xBF" || text.find('\0') != std::string_view::npos) return 0;
  fw::Json parsed = fw::Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return 0;
  if (!ours) {
    if (ours.error() == "nesting too deep") return 0;
    std::abort();
  }
  fw::ArgMap theirs = fw::args_from_json(parsed);
  if (theirs.values.size() != ours->values.size()) std::abort();
  for (const auto& [key, value] : theirs.values) {
    auto it = ours->values.find(key);
    if (it == ours->values.end()) std::abort();
    same(it->second, value);
  }
  return 0;
}
