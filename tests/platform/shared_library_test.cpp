// Loading a shared library at run time: a real library and a real function
// called through the address found, and the failures of both steps.
#include "platform/shared_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <numbers>

namespace kavrolab::platform {
namespace {

using ::testing::HasSubstr;

TEST(SharedLibraryTest, FunctionsOfALoadedLibraryCanBeCalled) {
  std::string error;
  const auto libm = SharedLibrary::Load("libm.so.6", error);
  ASSERT_TRUE(libm.has_value()) << error;
  void* address = libm->Symbol("cos", error);
  ASSERT_NE(address, nullptr) << error;
  const auto cosine = std::bit_cast<double (*)(double)>(address);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_NEAR(cosine(std::numbers::pi), -1.0, 1e-12);
}

TEST(SharedLibraryTest, MissingLibrariesAndSymbolsAreErrorsNamingThem) {
  std::string error;
  EXPECT_FALSE(SharedLibrary::Load("libkavrolab-missing.so.1", error).has_value());
  EXPECT_THAT(error, HasSubstr("libkavrolab-missing.so.1"));

  const auto libm = SharedLibrary::Load("libm.so.6", error);
  ASSERT_TRUE(libm.has_value()) << error;
  error.clear();
  EXPECT_EQ(libm->Symbol("kavrolab_missing_symbol", error), nullptr);
  EXPECT_THAT(error, HasSubstr("kavrolab_missing_symbol"));
  // A failed lookup leaves nothing behind that spoils the next one.
  error.clear();
  EXPECT_NE(libm->Symbol("sin", error), nullptr);
  EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace kavrolab::platform
