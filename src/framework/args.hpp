// Decoding of a command's named arguments, for the application's commands
// and the plugins alike, so that every "invalid args" text has the one
// wording of a typed JSON decoder:
//   invalid args `KEY` for command `NAME`: invalid type: integer `5`, expected a string
// The page's payload arrives as JSON text (decoded here, on a worker thread,
// by a small reader that keeps byte arrays as bytes instead of building
// millions of JSON values) or as an already parsed value. The reader takes
// time and memory in proportion to the text, whatever its shape.
#pragma once

#include "ipc.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fw {

struct ArgValue {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;   // Int: always negative
  uint64_t u = 0;  // Uint
  double f = 0;    // Float
  std::string s;   // String
  // Array: the elements as bytes while they are whole numbers 0..255, and the
  // description of the first element that is not (empty when all are).
  std::vector<uint8_t> bytes;
  std::string bytes_error;
  // Array or Object decoded from a parsed value: that value (it lives in the
  // payload). Null when the arguments came as text.
  const Json* json = nullptr;
};

struct ArgMap {
  bool raw = false;  // the call carried a raw byte body, not JSON
  std::unordered_map<std::string, ArgValue> values;
};

// Reads JSON text. A value that is not an object gives an empty map.
Result<ArgMap> parse_args(std::string_view text);
// A parsed value; the map points into `value`, which must outlive it.
ArgMap args_from_json(const Json& value);
// The payload as the framework hands it over, whichever form it has; the
// map may point into `payload`.
Result<ArgMap> args_from_payload(const Payload& payload);

// "string \"5550\"", "integer `7`", "sequence" and the like: how a decoding
// error names the value it found.
std::string describe_unexpected(const ArgValue& v);
std::string describe_unexpected(const Json& v);

// "invalid args `KEY` for command `NAME`: REASON"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// Takes the arguments of one command by key, in the order the caller asks for
// them; the first failure stops the decoding and leaves its text in error().
// A required key that is absent is "missing"; a null one is a value of the
// wrong type. An optional key may be absent or null.
class ArgReader {
 public:
  ArgReader(std::string command, ArgMap& args) : command_(std::move(command)), args_(args) {}

  bool text(const char* key, std::string& out);
  bool text(const char* key, std::optional<std::string>& out);
  bool boolean(const char* key, std::optional<bool>& out);
  bool bytes(const char* key, std::vector<uint8_t>& out);
  bool bytes(const char* key, std::optional<std::vector<uint8_t>>& out);
  bool u16(const char* key, uint16_t& out);
  bool u64(const char* key, uint64_t& out);
  bool u64(const char* key, std::optional<uint64_t>& out);
  // An object, for decoders of nested records; `expected` names the record
  // ("struct ClientConfig"). Only maps made from a parsed value hold one.
  bool object(const char* key, const char* expected, const Json*& out);

  const std::string& error() const { return error_; }
  // Ends the decoding with a reason of the caller's own for `key`.
  bool fail(const char* key, const std::string& reason);

 private:
  // The value under `key`, or null with error_ set (missing / raw payload).
  // With `optional`, an absent or null value gives null and no error.
  ArgValue* find(const char* key, bool optional);
  bool mismatch(const char* key, const ArgValue& v, const char* expected);
  bool unsigned_value(const char* key, ArgValue& v, uint64_t max, const char* name, uint64_t& out);

  std::string command_;
  ArgMap& args_;
  std::string error_;
};

}  // namespace fw
