// Decoding of a command's named arguments from the page's payload, with the
// error texts of a typed JSON decoder. The payload arrives as JSON text and is
// read here, on a worker thread, by a small reader that keeps byte arrays as
// bytes instead of building millions of JSON values.
#pragma once

#include "framework/ipc.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrilon {

struct ArgValue {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;     // Int: always negative
  uint64_t u = 0;    // Uint
  double f = 0;      // Float
  std::string s;     // String
  // Array: the elements as bytes while they are whole numbers 0..255, and the
  // description of the first element that is not (empty when all are).
  std::vector<uint8_t> bytes;
  std::string bytes_error;
};

struct ArgMap {
  bool raw = false;  // the call carried a raw byte body, not JSON
  std::unordered_map<std::string, ArgValue> values;
};

// Reads JSON text. A value that is not an object gives an empty map. Returns
// false with `error` set when the text is not JSON.
bool parse_args(std::string_view text, ArgMap& out, std::string& error);
ArgMap args_from_json(const fw::Json& value);
// The payload as the framework hands it over, whichever form it has.
bool args_from_payload(const fw::Payload& payload, ArgMap& out, std::string& error);

// "invalid type: string \"5550\", expected u16" and the like.
std::string describe_unexpected(const ArgValue& v);

// Takes the arguments of one command by key, in the order the caller asks for
// them; the first failure stops the decoding and leaves its text in error().
class ArgReader {
 public:
  ArgReader(std::string command, ArgMap& args) : command_(std::move(command)), args_(args) {}

  bool text(const char* key, std::string& out);
  bool text(const char* key, std::optional<std::string>& out);
  bool boolean(const char* key, std::optional<bool>& out);
  bool bytes(const char* key, std::vector<uint8_t>& out);
  bool bytes(const char* key, std::optional<std::vector<uint8_t>>& out);
  bool u16(const char* key, uint16_t& out);
  bool u64(const char* key, std::optional<uint64_t>& out);

  const std::string& error() const { return error_; }

 private:
  // The value under `key`, or null with error_ set (missing / raw payload).
  // With `optional`, an absent or null value gives null and no error.
  ArgValue* find(const char* key, bool optional);
  bool fail(const char* key, const std::string& reason);
  bool mismatch(const char* key, const ArgValue& v, const char* expected);
  bool unsigned_value(const char* key, ArgValue& v, uint64_t max, const char* name, uint64_t& out);

  std::string command_;
  ArgMap& args_;
  std::string error_;
};

}  // namespace ostrilon
