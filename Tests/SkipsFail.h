#pragma once

#include <gtest/gtest.h>

#include <cstdio>

namespace testutils
{
/** The exit code of a test program: RUN_ALL_TESTS's result, or a failure when any test was
    skipped. A test that could not run (GTEST_SKIP, or a suite whose set-up failed) must not
    pass for one that did; CTest sees the exit code, because the test discovery's skip
    pattern is replaced by one no test prints (Tests/CMakeLists.txt).
*/
inline int exitCodeCountingSkipsAsFailures (int result)
{
    const auto skipped = ::testing::UnitTest::GetInstance()->skipped_test_count();
    if (skipped == 0)
        return result;

    std::fprintf (stderr, "%d test(s) skipped: a test that cannot run fails.\n", skipped);
    return 1;
}
} // namespace testutils
