/*
 * Checks resolve_user_uid against the host's account database: root gives uid 0, while an unknown
 * name, a name with a NUL inside and the empty name each fail with that exact message.
 */
#include "kvostats-cli/common/account_uid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvostats {
namespace {

TEST(ResolveUserUidTest, LooksUpAccountsByName) {
  const auto root = resolve_user_uid("root");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, 0u);
  const std::vector<std::string> unknown = {"no-such-account-kvo", std::string("ro\0ot", 5), ""};
  for (const auto& name : unknown) {
    const auto r = resolve_user_uid(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "User '" + name + "' not found");
    EXPECT_TRUE(r.error().causes.empty());
  }
}

}  // namespace
}  // namespace kvostats
