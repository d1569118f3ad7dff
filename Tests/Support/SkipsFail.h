#pragma once

#include <gtest/gtest.h>

namespace testutils
{
/** Turns every skipped test into a failed one. CTest counts a test whose output holds
    "[  SKIPPED ]" as skipped, not failed (the pattern gtest_discover_tests gives every
    test), and a test that cannot run (GTEST_SKIP, or a suite whose set-up failed) must not
    pass for one that did. The failure is added when the test ends, before GoogleTest's
    printer (which hears of a test's end after the listeners added later) reports the test,
    so the test is reported failed and nothing prints "[  SKIPPED ]".
*/
class SkipsFail final : public ::testing::EmptyTestEventListener
{
public:
    /** Call once in main, after InitGoogleTest and before RUN_ALL_TESTS. */
    static void install() { ::testing::UnitTest::GetInstance()->listeners().Append (new SkipsFail); }

    void OnTestEnd (const ::testing::TestInfo& test) override
    {
        if (test.result()->Skipped())
            ADD_FAILURE() << "skipped: a test that cannot run fails";
    }
};
} // namespace testutils
