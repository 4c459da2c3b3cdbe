/*
 * Checks that the version parser splits a string into three numbers, a pre-release part and a
 * build part, and that malformed input yields an empty result instead of a partial one.
 */
#include "framework/app.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SemVer, ParsesVersions) {
  auto v = fw::parse_semver("0.1.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(v->pre, "");
  EXPECT_EQ(v->build, "");

  auto full = fw::parse_semver("10.20.30-rc.1.x-y+build.007.sha-5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->major, 10u);
  EXPECT_EQ(full->pre, "rc.1.x-y");
  EXPECT_EQ(full->build, "build.007.sha-5");  // leading zeros are fine in build metadata

  auto big = fw::parse_semver("18446744073709551615.0.0");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->major, UINT64_MAX);
  // A dash after the plus belongs to the build part and starts no pre-release.
  auto dash_in_build = fw::parse_semver("1.0.0+a-b");
  ASSERT_TRUE(dash_in_build);
  EXPECT_EQ(dash_in_build->pre, "");
  EXPECT_EQ(dash_in_build->build, "a-b");
  auto dashes = fw::parse_semver("1.0.0-a-b--c");
  ASSERT_TRUE(dashes);
  EXPECT_EQ(dashes->pre, "a-b--c");
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  // The long number is one more than UINT64_MAX, so it must be refused, not wrapped to 0.
  // "1.2.3-01" fails because numeric pre-release parts take no leading zero.
  for (const char* bad : {"",         "1",          "1.2",        "1.2.3.4",   "01.2.3", "1.02.3",
                          "1.2.03",   "v1.2.3",     " 1.2.3",     "1.2.3 ",    "1.2.3-", "1.2.3+",
                          "1.2.3-01", "1.2.3-a..b", "1.2.3+a..b", "1.2.3-a_b", "1.2.-3", "18446744073709551616.0.0",
                          "1.2.3-+b", "-1.2.3",     "1..3"}) {
    EXPECT_FALSE(fw::parse_semver(bad)) << '"' << bad << '"';
  }
}

}  // namespace
