// What a native command returns: an encoded JSON value, or an error text
// that the page receives as the bare rejection of its call.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>

namespace ostrilon {

struct Answer {
  std::optional<std::string> error;  // set on failure
  std::string json;                  // compact JSON text on success

  static Answer ok(std::string json_text) { return Answer{std::nullopt, std::move(json_text)}; }
  static Answer null() { return ok("null"); }
  static Answer fail(std::string text) { return Answer{std::move(text), {}}; }
  bool is_ok() const { return !error.has_value(); }
};

}  // namespace ostrilon
