#include "framework/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(OsError, EnglishMessageAloneOrWithTheNumber) {
  struct Case {
    int err;
    const char* message;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory"},
      {ENOTEMPTY, "Directory not empty"},
      {99999, "Unknown error 99999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::os_error_message(c.err), c.message);
    EXPECT_EQ(fw::os_error_text(c.err), std::string(c.message) + " (os error " + std::to_string(c.err) + ")");
  }
  fw::Result<void> failed = fw::os_fail(EACCES);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Permission denied (os error 13)");
  EXPECT_EQ(failed.error_code(), EACCES);
}

}  // namespace
