// Libraries opened on first use: the function found is the library's own, never the
// program's definition of the same name that hands calls on to it (which would call
// itself for ever), and a missing library or function is found as none.
#include <gtest/gtest.h>
#include <zip.h>

#include "app/LibraryOnDemand.h"

namespace {

TEST(LibraryOnDemand, FindsTheLibrarysOwnFunctionOrNone) {
  const App::LibraryOnDemand zip("libzip.so.4");
  auto* const open = zip.Find<decltype(zip_open)>("zip_open");
  ASSERT_NE(open, nullptr);
  EXPECT_NE(open, &zip_open) << "the program's own zip_open was found";
  EXPECT_EQ(zip.Find<void()>("no_such_function_anywhere"), nullptr);

  const App::LibraryOnDemand missing("libmtrk-no-such-library.so.1");
  EXPECT_EQ(missing.Find<decltype(zip_open)>("zip_open"), nullptr);
}

TEST(LibraryOnDemand, ArchiveCallsReachLibzip) {
  // Through the program's definitions: a missing archive opened read-only fails with
  // libzip's own error and message.
  int error = 0;
  EXPECT_EQ(zip_open("/nonexistent/mtrk/archive.zip", ZIP_RDONLY, &error), nullptr);
  EXPECT_EQ(error, ZIP_ER_NOENT);
  zip_error_t ze;
  zip_error_init_with_code(&ze, error);
  EXPECT_STREQ(zip_error_strerror(&ze), "No such file");
  zip_error_fini(&ze);
}

}  // namespace
