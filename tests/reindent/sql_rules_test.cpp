#include <gtest/gtest.h>
TEST(SqlRules, Placeholder) {}
