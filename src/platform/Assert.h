// NETREL_ASSERT(condition): an engine invariant, checked in Debug and sanitizer builds (where
// NETREL_CHECKS is defined) and compiled away elsewhere. A broken invariant is a bug, not bad
// input: it names the condition and its place on standard error and aborts, so that a test
// or a fuzzer stops right there.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void NetrelAssertionFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "netrel: internal check failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

#ifdef NETREL_CHECKS
#define NETREL_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : NetrelAssertionFailed(#condition, __FILE__, __LINE__))
#else
#define NETREL_ASSERT(condition) static_cast<void>(sizeof(condition))
#endif
