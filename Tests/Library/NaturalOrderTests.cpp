/*
 * Checks naturalLess against a table of string pairs: digit runs compare by value ("a2" before
 * "a10"), and letters compare ignoring case.
 */
#include "NaturalOrder.h"

#include <gtest/gtest.h>

TEST (NaturalOrder, NumbersByValueLettersIgnoringCase)
{
    struct Row
    {
        const char *a, *b;
        bool less;
    };
    // Most pairs also appear reversed, and "x" against itself must give false, so the table checks
    // that the order is strict.
    const Row table[] {
        { "run 3", "run 29", true }, { "run 29", "run 3", false },
        { "Run 3", "run 29", true }, { "run 3", "Run 29", true },
        { "a2", "a10", true },       { "a10", "a2", false },
        { "b", "A", false },         { "A", "b", true },
        { "x", "x", false },         { "Capture 9", "Capture 10", true },
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (row.a) + " < " + juce::String (row.b));
        EXPECT_EQ (naturalLess (row.a, row.b), row.less);
    }
    // Names that differ only in case still sort one way.
    EXPECT_NE (naturalLess ("run", "Run"), naturalLess ("Run", "run"));
}
