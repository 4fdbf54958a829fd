// The failure a command ends with, as the programs turn a caught exception
// into one (CaughtFailure), for tests that check what a failing step tells.
#pragma once

#include "base/CommandError.h"
#include "lines/Document.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvella::test {

/// The failure `command` ended with; fails the calling test when it did not fail.
inline Failure FailureOf(const std::function<void()> &command)
{
    try {
        command();
    } catch (...) {
        return CaughtFailure();
    }
    ADD_FAILURE() << "the command did not fail";
    return Failure { .kind = FailureKind::Write };
}

} // namespace orvella::test
