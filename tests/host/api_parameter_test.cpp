/*
 * Pins down that the validity of an APIParameter comes from how it was constructed, not from its
 * text: an empty string passed in is valid, a default-constructed parameter is not.
 */
#include <gtest/gtest.h>

#include "webapi_host.h"

namespace {

TEST(APIParameterTest, DefaultIsInvalidWithEmptyValue) {
  const QUMO::APIParameter<std::string> parameter;
  EXPECT_TRUE(parameter.IsInvalid());
  EXPECT_EQ(parameter.Get(), "");
}

TEST(APIParameterTest, ValueIsValidAndKept) {
  for (const std::string value : {"", "Share", "a b\n"}) {
    const QUMO::APIParameter<std::string> parameter(value);
    EXPECT_FALSE(parameter.IsInvalid()) << "value \"" << value << "\"";
    EXPECT_EQ(parameter.Get(), value);
  }
}

}  // namespace
