/*
 * Decodes the JSON arguments of a command into typed values and words the errors for those that do
 * not fit. Arguments come in by two routes, unparsed text through Parser or an already parsed Json
 * through from_dom; both fill the same ArgMap, from which ArgReader takes values by key. The text
 * route keeps just what the readers need: top-level members, with arrays stored as bytes and
 * nested objects checked but dropped. The Json route also stores pointers into the source value,
 * so that value must outlive the map. Parser and ArgReader each keep the first error they meet,
 * and readers move strings and bytes out, so a key is meant to be read once.
 */
#include "args.hpp"

#include "text/text.hpp"

#include <charconv>
#include <cstring>
#include <limits>

namespace fw {

namespace {

// Bounds the recursion of the parser, since each nested container takes more call stack. The
// document's own object counts as depth 1, so 512 nested objects pass and the 513th is refused.
constexpr int kMaxDepth = 512;

// The shortest round-trip form drops the fraction of a whole number, so 1.0 prints as "1" and gets
// ".0" back to keep it apart from an integer. The search for "e" leaves 1e+30 alone, and the one
// for "n" does the same for inf and nan.
std::string describe_float(double f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += text::kHexDigits[c >> 4];
          out += text::kHexDigits[c & 0x0f];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// An integer has the right type but the wrong range, so 300 gives "invalid value", while 1.5 or a
// string gives "invalid type".
std::string describe_u8_mismatch(const ArgValue& v) {
  if (v.kind == ArgValue::Kind::Int || v.kind == ArgValue::Kind::Uint)
    return "invalid value: " + describe_unexpected(v) + ", expected u8";
  return "invalid type: " + describe_unexpected(v) + ", expected u8";
}

// Recursive descent over text it does not own, in one forward pass. Each parse step returns false
// once an error is recorded, and callers must then stop, because p_ may be left in the middle of a
// token.
class Parser {
 public:
  Parser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool parse_document(ArgMap& out) {
    ws();
    bool ok;
    if (p_ < end_ && *p_ == '{') {
      ok = parse_object(&out, 1);
    } else {
      // A document that is not an object is still checked for syntax but yields no arguments. The
      // text [1,2] therefore parses well and leaves the map empty, and a later read of a required
      // key reports it missing.
      ok = parse_value(nullptr, 1);
    }
    if (!ok) return false;
    ws();
    if (p_ != end_) return fail("trailing characters after the value");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // Returns false so that a caller can fail in one statement. The first message wins, as it is the
  // one closest to the cause.
  bool fail(const char* what) {
    if (error_.empty()) error_ = what;
    return false;
  }

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Looks no further than the word itself: in "truex" the literal passes and the "x" is refused by
  // whatever comes next, separator() or the trailing character check.
  bool literal(const char* word) {
    std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return fail("invalid literal");
    p_ += n;
    return true;
  }

  // After a member or an element: a comma (closed stays false) or the
  // closing bracket (closed set), both consumed; anything else fails.
  bool separator(char close, bool& closed) {
    ws();
    if (p_ >= end_) return fail("unexpected end of input");
    if (*p_ != ',' && *p_ != close) return fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
    // Nothing here looks past a comma, so a trailing one fails at the next item: {"a":1,} stops
    // with "expected a key" and [1,] with "invalid value".
    closed = *p_++ == close;
    return true;
  }

  // `out` null: the value is checked and dropped.
  bool parse_value(ArgValue* out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    ws();
    if (p_ >= end_) return fail("unexpected end of input");
    switch (*p_) {
      case '{':
        if (out) out->kind = ArgValue::Kind::Object;
        // Nested members are never stored, hence the null map. The value keeps its kind alone,
        // enough for a type error that names a map.
        return parse_object(nullptr, depth + 1);
      case '[': return parse_array(out, depth + 1);
      case '"':
        if (out) out->kind = ArgValue::Kind::String;
        return parse_string(out ? &out->s : nullptr);
      case 't':
        if (out) {
          out->kind = ArgValue::Kind::Bool;
          out->b = true;
        }
        return literal("true");
      case 'f':
        if (out) {
          out->kind = ArgValue::Kind::Bool;
          out->b = false;
        }
        return literal("false");
      case 'n':
        if (out) out->kind = ArgValue::Kind::Null;
        return literal("null");
      default: {
        ArgValue tmp;
        // parse_number needs a place to write, so a dropped value goes to a scratch one.
        return parse_number(out ? *out : tmp);
      }
    }
  }

  // `top` set: the document's own object, whose members are kept.
  bool parse_object(ArgMap* top, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    ++p_;  // '{'
    ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    for (;;) {
      ws();
      if (p_ >= end_ || *p_ != '"') return fail("expected a key");
      key.clear();
      if (!parse_string(&key)) return false;
      ws();
      if (p_ >= end_ || *p_ != ':') return fail("expected ':'");
      ++p_;
      if (top) {
        ArgValue& slot = top->values[key];
        // With a duplicate key the last value wins. Without this reset the bytes of the first
        // would stay, and {"a":[1],"a":[2]} would read as 1, 2. The reference stays valid during
        // the parse because nested objects add nothing to the map.
        slot = ArgValue{};
        if (!parse_value(&slot, depth)) return false;
      } else if (!parse_value(nullptr, depth)) {
        return false;
      }
      bool closed = false;
      if (!separator('}', closed)) return false;
      if (closed) return true;
    }
  }

  // Consumes the run of plain elements ("0".."255" directly followed by ","
  // or "]") at p_ into out->bytes, in one tight loop. Stops at the start of
  // the first element it cannot take; returns true when it consumed the "]".
  // The buffer grows by what the run can hold at most (one element per comma,
  // and one more), found by a scan that ends where the run does: no array
  // ever holds room for text beyond its own, and each character is scanned
  // once, since the loop only stops inside a run at an element that ends the
  // fast path for good.
  bool fast_bytes(ArgValue* out) {
    // Subtracting '0' as unsigned makes characters below it wrap to huge numbers, so a single
    // comparison with 9 tests for a digit.
    const char* scan = p_;
    std::size_t commas = 0;
    while (scan < end_ && (static_cast<unsigned>(*scan) - '0' <= 9 || *scan == ',')) commas += *scan++ == ',';
    if (scan == p_) return false;
    std::size_t n = out->bytes.size();
    // Room for the unchecked stores through base below: each store uses up one comma of the
    // scanned run or the closing bracket after it. For "1,2,300]" the scan finds two commas and
    // makes room for three elements.
    out->bytes.resize(n + commas + 1);
    const char* p = p_;
    const char* const end = end_;
    uint8_t* const base = out->bytes.data();
    bool closed = false;
    while (!closed && p < end) {
      const char* start = p;
      unsigned v = static_cast<unsigned>(*p) - '0';
      if (v > 9) break;
      ++p;
      if (p < end && static_cast<unsigned>(*p) - '0' <= 9) {
        if (v == 0) {
          p = start;
          break;
        }  // leading zero: let the full reader refuse it
        v = v * 10 + (static_cast<unsigned>(*p) - '0');
        ++p;
        if (p < end && static_cast<unsigned>(*p) - '0' <= 9) {
          v = v * 10 + (static_cast<unsigned>(*p) - '0');
          ++p;
        }
      }
      if (v > 255 || p >= end || (*p != ',' && *p != ']')) {
        // Steps back to the first digit so that the full reader sees the whole element and can
        // word the error. In "1,2,300]" the bytes 1 and 2 are kept and p_ is left at the 3 of 300.
        p = start;
        break;
      }
      base[n++] = static_cast<uint8_t>(v);
      if (*p++ == ']') {
        closed = true;
        break;
      }
    }
    p_ = p;
    // Trims the room that was not used, so that later push_back calls continue right after the
    // last real byte.
    out->bytes.resize(n);
    return closed;
  }

  // A non-empty bytes_error also marks the array as no longer collecting: parse_array goes on
  // checking syntax but stores nothing more. An array of strings is thus valid input, and the
  // error comes out when bytes() reads it.
  static void drop_bytes(ArgValue* out, std::string error) {
    out->bytes_error = std::move(error);
    std::vector<uint8_t>().swap(out->bytes);  // give the memory back, not just the size
  }

  bool parse_array(ArgValue* out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    ++p_;  // '['
    if (out) out->kind = ArgValue::Kind::Array;
    ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      ws();
      if (out && out->bytes_error.empty()) {
        // The two readers take turns. In "[1, 2, 3]" the fast one takes "1," and stops at the
        // space, the full one takes 2 with its comma, and the fast one finishes with "3]".
        if (fast_bytes(out)) return true;
        ws();
      }
      if (p_ >= end_) return fail("unexpected end of input");
      if (out && out->bytes_error.empty()) {
        ArgValue el;
        // An inner array is only going to be reported as a sequence, so its kind is set by hand
        // and its contents are checked without collecting bytes.
        if (*p_ == '[') {
          el.kind = ArgValue::Kind::Array;
          if (!parse_value(nullptr, depth)) return false;
        } else if (!parse_value(&el, depth)) {
          return false;
        }
        // The type must match too: 1.0 is a Float and refused, while -0 arrives as Uint 0 and is
        // taken.
        if (el.kind == ArgValue::Kind::Uint && el.u <= 255) {
          out->bytes.push_back(static_cast<uint8_t>(el.u));
        } else {
          drop_bytes(out, describe_u8_mismatch(el));
        }
      } else if (!parse_value(nullptr, depth)) {
        return false;
      }
      bool closed = false;
      if (!separator(']', closed)) return false;
      if (closed) return true;
    }
  }

  bool hex4(uint32_t& cp) {
    if (end_ - p_ < 4) return fail("invalid unicode escape");
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      int v = text::hex_value(p_[k]);
      if (v < 0) return fail("invalid unicode escape");
      cp = (cp << 4) | static_cast<uint32_t>(v);
    }
    p_ += 4;
    return true;
  }

  bool parse_string(std::string* out) {
    ++p_;  // opening quote
    for (;;) {
      // Plain characters are appended in one run up to the next quote, backslash or control
      // character. The unsigned cast matters where char is signed: bytes of multi-byte UTF-8 would
      // otherwise be negative and count as control characters. They are not checked for valid
      // UTF-8.
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      if (out) out->append(run, static_cast<std::size_t>(p_ - run));
      if (p_ >= end_) return fail("unterminated string");
      char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return fail("control character in a string");
      if (p_ >= end_) return fail("unterminated string");
      char e = *p_++;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          // A low half may not come first, and a high half must be followed by a low one, since
          // UTF-8 has no encoding for a surrogate by itself.
          if (cp >= 0xdc00 && cp <= 0xdfff) return fail("lone surrogate in a unicode escape");
          if (cp >= 0xd800 && cp <= 0xdbff) {
            uint32_t lo;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("lone surrogate in a unicode escape");
            p_ += 2;
            if (!hex4(lo)) return false;
            if (lo < 0xdc00 || lo > 0xdfff) return fail("lone surrogate in a unicode escape");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
          }
          if (out) text::utf8_append(*out, cp);
          continue;
        }
        default: return fail("invalid escape in a string");
      }
      if (out) *out += plain;
    }
  }

  // Also the end of the line for any character that starts no other value, which is why the first
  // check says "invalid value" rather than speaking of a number.
  bool parse_number(ArgValue& out) {
    const char* start = p_;
    bool neg = false;
    if (p_ < end_ && *p_ == '-') {
      neg = true;
      ++p_;
    }
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') return fail("invalid value");
    // A leading zero ends the whole part. In 012 the number is 0, and the 1 after it is refused by
    // the caller.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return fail("invalid number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return fail("invalid number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (!is_float) {
      if (neg) {
        int64_t v;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          // Int is kept for values below zero, so -0 is stored as Uint 0 and the unsigned readers
          // accept it.
          if (v == 0) {
            out.kind = ArgValue::Kind::Uint;
            out.u = 0;
          } else {
            out.kind = ArgValue::Kind::Int;
            out.i = v;
          }
          return true;
        }
      } else {
        uint64_t v;
        // A whole number that does not fit falls through to the double below: 18446744073709551615
        // stays a Uint, 18446744073709551616 becomes a Float and is then refused by the integer
        // readers.
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          out.kind = ArgValue::Kind::Uint;
          out.u = v;
          return true;
        }
      }
    }
    // Fractions, exponents and whole numbers beyond 64 bits.
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range)
      d = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    out.kind = ArgValue::Kind::Float;
    out.f = d;
    return true;
  }

  const char* p_;
  const char* end_;
  std::string error_;
};

// Fills a value as the text parser would, so that readers and error texts do not depend on the
// route. In addition it sets json on arrays and objects, a borrowed pointer into j.
void from_dom(const Json& j, ArgValue& out) {
  switch (j.type()) {
    case Json::value_t::null: out.kind = ArgValue::Kind::Null; break;
    case Json::value_t::boolean:
      out.kind = ArgValue::Kind::Bool;
      out.b = j.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      out.kind = ArgValue::Kind::Uint;
      out.u = j.get<uint64_t>();
      break;
    case Json::value_t::number_integer: {
      int64_t v = j.get<int64_t>();
      // A signed Json number may still hold zero or more; it becomes a Uint here because
      // unsigned_value refuses every Int.
      if (v >= 0) {
        out.kind = ArgValue::Kind::Uint;
        out.u = static_cast<uint64_t>(v);
      } else {
        out.kind = ArgValue::Kind::Int;
        out.i = v;
      }
      break;
    }
    case Json::value_t::number_float:
      out.kind = ArgValue::Kind::Float;
      out.f = j.get<double>();
      break;
    case Json::value_t::string:
      out.kind = ArgValue::Kind::String;
      out.s = j.get<std::string>();
      break;
    case Json::value_t::array:
      out.kind = ArgValue::Kind::Array;
      out.json = &j;
      out.bytes.reserve(j.size());
      for (const auto& el : j) {
        // Containers inside the array get just their kind. Calling from_dom on them would convert
        // their contents for nothing but an error text.
        ArgValue v;
        if (el.is_array())
          v.kind = ArgValue::Kind::Array;
        else if (el.is_object())
          v.kind = ArgValue::Kind::Object;
        else
          from_dom(el, v);
        if (v.kind == ArgValue::Kind::Uint && v.u <= 255) {
          out.bytes.push_back(static_cast<uint8_t>(v.u));
        } else {
          // The first element that is no byte settles the matter: [1,2,256] drops 1 and 2 and
          // keeps the message about 256.
          out.bytes_error = describe_u8_mismatch(v);
          std::vector<uint8_t>().swap(out.bytes);
          break;
        }
      }
      break;
    default:
      out.kind = ArgValue::Kind::Object;
      out.json = &j;
      break;
  }
}

}  // namespace

// Names the value found, for the middle of "invalid type: ..., expected ...". Scalars show their
// value, while containers are named by kind alone and never print their contents.
std::string describe_unexpected(const ArgValue& v) {
  switch (v.kind) {
    case ArgValue::Kind::Null: return "null";
    case ArgValue::Kind::Bool: return std::string("boolean `") + (v.b ? "true" : "false") + "`";
    case ArgValue::Kind::Int: return "integer `" + std::to_string(v.i) + "`";
    case ArgValue::Kind::Uint: return "integer `" + std::to_string(v.u) + "`";
    case ArgValue::Kind::Float: return "floating point `" + describe_float(v.f) + "`";
    case ArgValue::Kind::String: return "string " + debug_quoted(v.s);
    case ArgValue::Kind::Array: return "sequence";
    case ArgValue::Kind::Object: return "map";
  }
  // Reached only if kind holds none of the values listed above.
  return "value";
}

// Containers skip from_dom, which would walk a whole array just to have it called a sequence.
std::string describe_unexpected(const Json& v) {
  ArgValue a;
  if (v.is_array())
    a.kind = ArgValue::Kind::Array;
  else if (v.is_object())
    a.kind = ArgValue::Kind::Object;
  else
    from_dom(v, a);
  return describe_unexpected(a);
}

// Builds the text that ArgReader reports. For key path of command save, a 5 where text is wanted
// ends in "invalid type: integer `5`, expected a string".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return s;
}

Result<ArgMap> parse_args(std::string_view text) {
  ArgMap out;
  Parser parser(text);
  // On failure the members read so far are discarded with the map, so a caller gets all of the
  // arguments or an error.
  if (!parser.parse_document(out)) return fail(parser.error());
  return out;
}

// A value that is not an object gives an empty map, as in parse_args. Arrays and objects in the
// result point into value, so it must stay alive and unchanged while they are read.
ArgMap args_from_json(const Json& value) {
  ArgMap out;
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) from_dom(*it, out.values[it.key()]);
  return out;
}

// A bytes payload has no keys and is only marked, which lets find() explain the mistake when a
// command asks for one. Otherwise the unparsed text goes first and the parsed Json is used when
// that text is empty; in that case the result borrows from payload.
Result<ArgMap> args_from_payload(const Payload& payload) {
  if (payload.is_raw) {
    ArgMap out;
    out.raw = true;
    return out;
  }
  if (!payload.json_text.empty()) return parse_args(payload.json_text);
  return args_from_json(payload.json);
}

// ---- ArgReader ----

bool ArgReader::fail(const char* key, const std::string& reason) {
  // Later failures do not replace the first. Reads are not blocked after one, though, so a later
  // read that returns true says nothing about those before it.
  if (error_.empty()) error_ = invalid_args(command_, key, reason);
  return false;
}

bool ArgReader::mismatch(const char* key, const ArgValue& v, const char* expected) {
  return fail(key, "invalid type: " + describe_unexpected(v) + ", expected " + expected);
}

// Null means that there is nothing to read, with or without an error: a missing optional key
// records none, but a bytes payload fails even for an optional key.
ArgValue* ArgReader::find(const char* key, bool optional) {
  if (args_.raw) {
    fail(key, "command " + command_ + " expected a value for key " + key + " but the IPC call used a bytes payload");
    return nullptr;
  }
  auto it = args_.values.find(key);
  if (it == args_.values.end()) {
    if (!optional) fail(key, "command " + command_ + " missing required key " + key);
    return nullptr;
  }
  // An explicit null counts as absent for an optional key. For a required one it is handed back,
  // and the reader then reports a type mismatch that names null.
  if (optional && it->second.kind == ArgValue::Kind::Null) return nullptr;
  return &it->second;
}

bool ArgReader::text(const char* key, std::string& out) {
  ArgValue* v = find(key, false);
  if (!v) return false;
  if (v->kind != ArgValue::Kind::String) return mismatch(key, *v, "a string");
  // Moved rather than copied, as texts can be large. A second read of the same key would not find
  // the text again.
  out = std::move(v->s);
  return true;
}

bool ArgReader::text(const char* key, std::optional<std::string>& out) {
  out.reset();
  ArgValue* v = find(key, true);
  // find() returns null both for an absent key and for a failure, and error_ tells them apart. An
  // absent optional key therefore also returns false when an earlier read has already failed.
  if (!v) return error_.empty();
  if (v->kind != ArgValue::Kind::String) return mismatch(key, *v, "a string");
  out = std::move(v->s);
  return true;
}

bool ArgReader::boolean(const char* key, std::optional<bool>& out) {
  out.reset();
  ArgValue* v = find(key, true);
  if (!v) return error_.empty();
  // Nothing is converted: 0, 1 and the string "true" are all mismatches.
  if (v->kind != ArgValue::Kind::Bool) return mismatch(key, *v, "a boolean");
  out = v->b;
  return true;
}

bool ArgReader::bytes(const char* key, std::vector<uint8_t>& out) {
  ArgValue* v = find(key, false);
  if (!v) return false;
  if (v->kind != ArgValue::Kind::Array) return mismatch(key, *v, "a sequence");
  // The array was well formed but held something other than bytes; the message names the first
  // such element. An empty array passes and gives an empty vector.
  if (!v->bytes_error.empty()) return fail(key, v->bytes_error);
  out = std::move(v->bytes);
  return true;
}

bool ArgReader::bytes(const char* key, std::optional<std::vector<uint8_t>>& out) {
  out.reset();
  ArgValue* v = find(key, true);
  if (!v) return error_.empty();
  if (v->kind != ArgValue::Kind::Array) return mismatch(key, *v, "a sequence");
  if (!v->bytes_error.empty()) return fail(key, v->bytes_error);
  out = std::move(v->bytes);
  return true;
}

// Keeps range and type errors apart. With u16, both 70000 and -1 are an "invalid value", while "5"
// and 5.0 are an "invalid type". On failure out is not written.
bool ArgReader::unsigned_value(const char* key, ArgValue& v, uint64_t max, const char* name, uint64_t& out) {
  if (v.kind == ArgValue::Kind::Uint) {
    if (v.u > max) return fail(key, "invalid value: " + describe_unexpected(v) + ", expected " + name);
    out = v.u;
    return true;
  }
  if (v.kind == ArgValue::Kind::Int)
    return fail(key, "invalid value: " + describe_unexpected(v) + ", expected " + name);
  return mismatch(key, v, name);
}

bool ArgReader::u16(const char* key, uint16_t& out) {
  ArgValue* v = find(key, false);
  if (!v) return false;
  uint64_t n;
  if (!unsigned_value(key, *v, 65535, "u16", n)) return false;
  // Cannot lose bits, since unsigned_value has already refused anything above 65535.
  out = static_cast<uint16_t>(n);
  return true;
}

bool ArgReader::u64(const char* key, uint64_t& out) {
  ArgValue* v = find(key, false);
  if (!v) return false;
  return unsigned_value(key, *v, std::numeric_limits<uint64_t>::max(), "u64", out);
}

bool ArgReader::object(const char* key, const char* expected, const Json*& out) {
  ArgValue* v = find(key, false);
  if (!v) return false;
  // Needs arguments that came in as Json. The text parser drops nested members and sets no json
  // pointer, so an object from that route ends here as a mismatch. The pointer handed out belongs
  // to the source Json, not to the reader.
  if (v->kind != ArgValue::Kind::Object || !v->json) return mismatch(key, *v, expected);
  out = v->json;
  return true;
}

bool ArgReader::u64(const char* key, std::optional<uint64_t>& out) {
  out.reset();
  ArgValue* v = find(key, true);
  if (!v) return error_.empty();
  // Read into a local first, so that out stays empty when the value is refused.
  uint64_t n;
  if (!unsigned_value(key, *v, std::numeric_limits<uint64_t>::max(), "u64", n)) return false;
  out = n;
  return true;
}

}  // namespace fw
