# The tests of the Windows build (scripts/test-windows.sh runs them under wine): the parts of
# the core that carry no Linux-only test machinery, and the Windows side of platform/.
include(GoogleTest)
find_package(GTest REQUIRED)

add_library(mtrk_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/TempDir.cpp)
target_include_directories(mtrk_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(mtrk_test_support PUBLIC mtrk_options mtrkorvane_base GTest::gtest)
# The tests run under wine on this machine, where the Unix root is drive Z:.
target_compile_definitions(mtrk_test_support PUBLIC MTRK_TEST_FIXTURES="Z:${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
  MTRK_TEST_BINARY_DIR="Z:${CMAKE_CURRENT_BINARY_DIR}")

# Without the wine console's locale files a Windows program runs in the C locale; the
# tests of Russian number formatting skip themselves there.
set(core_win_srcs
  base/BoundedJsonTest.cpp base/TextTest.cpp
  console/ConsoleLogTest.cpp console/ConsoleMarkupTest.cpp console/MarkupToPlainTextTest.cpp
  console/PendingLinesTest.cpp console/StampsTest.cpp
  trace/MtrReportWriterTest.cpp trace/TracerArgumentsTest.cpp)
list(TRANSFORM core_win_srcs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
add_executable(core_win_tests ${core_win_srcs})
target_link_libraries(core_win_tests PRIVATE mtrk_test_support GTest::gtest_main mtrkorvane_core)
# gtest's own static runtime makes each test program start alone from any folder.
target_link_options(core_win_tests PRIVATE -static)

add_executable(args_helper ${CMAKE_CURRENT_SOURCE_DIR}/platform/win/ArgsHelper.cpp)
target_link_libraries(args_helper PRIVATE mtrkorvane_platform)
target_compile_definitions(args_helper PRIVATE UNICODE _UNICODE)
target_link_options(args_helper PRIVATE -static)
add_executable(platform_win_tests ${CMAKE_CURRENT_SOURCE_DIR}/platform/win/ProcessWinTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/win/FilesWinTest.cpp)
target_link_libraries(platform_win_tests PRIVATE mtrk_test_support GTest::gtest_main mtrkorvane_platform)
target_compile_definitions(platform_win_tests PRIVATE UNICODE _UNICODE)
target_link_options(platform_win_tests PRIVATE -static)
add_dependencies(platform_win_tests args_helper)
