// KVR_REQUIRE_DATA() for tests that need the real images: it skips with a
// message when the data folder is absent, but fails under CI.
#pragma once

#include <gtest/gtest.h>

#include "common/TestData.h"

#define KVR_REQUIRE_DATA()                                                                 \
    do {                                                                                   \
        if (::kvrtest::dataDir().empty()) {                                                \
            if (::kvrtest::runningUnderCi()) FAIL() << "fingerprint data folder missing";  \
            GTEST_SKIP() << "fingerprint data folder ../shared/data not found; skipped";   \
        }                                                                                  \
    } while (0)
