#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/DeepStack.h"

namespace {

TEST(RunWithDeepStack, RunsTheWorkAndPassesItsErrorOn)
{
    int runs = 0;
    RunWithDeepStack([&runs] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(RunWithDeepStack([] { throw std::runtime_error("inside"); }), std::runtime_error);
}

TEST(RunWithDeepStack, RefusesWhenNoStackCanBeHad)
{
    // No address space holds 2^62 bytes: the work must not run on a small stack instead.
    bool ran = false;
    EXPECT_THROW(
        RunWithDeepStack([&ran] { ran = true; }, std::size_t{1} << 62, std::size_t{1} << 61),
        std::bad_alloc);
    EXPECT_FALSE(ran);
}

}  // namespace
