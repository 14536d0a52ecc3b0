#include "platform/module.h"

#include <gtest/gtest.h>

#include <string>

// This program runs the library's code from libsondrel.so, as an application
// does, so the library's module is that file and not the program.
namespace {

using namespace platform;

TEST(Module, LibraryFolderHoldsTheLibraryAndTheProgramIsFound) {
  std::string path;
  ASSERT_TRUE(ModuleFileName(LibraryModule(), path));
  EXPECT_NE(path.find("libsondrel.so"), std::string::npos) << path;
  EXPECT_EQ(path.rfind(LibraryFolder() + "/", 0), 0u);
  ASSERT_TRUE(ModuleFileName(nullptr, path));
  EXPECT_NE(path.find("platform_module_tests"), std::string::npos) << path;
  int local = 0;
  EXPECT_FALSE(ModuleFileName(&local, path));
}

}  // namespace
