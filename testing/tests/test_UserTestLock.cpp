#include "testing/UserTestLock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using pellion::testing::TUserTestLock;

namespace {

// A name of this test process alone, so that parallel runs of the suite do not meet here.
std::string OwnName(const char* What) { return std::string("user-test-lock-test/") + std::to_string(::getpid()) + What; }

} // namespace

TEST(UserTestLock, IsHeldByOneOwnerAtATimeAndFreeOnceItGoes) {
    const std::string name = OwnName("one");
    auto first = std::make_unique<TUserTestLock>(name, 0);
    ASSERT_TRUE(first->Held());
    EXPECT_FALSE(TUserTestLock(name, 0).Held());
    EXPECT_FALSE(TUserTestLock(name, 100).Held()) << "a wait that runs out does not take the lock";
    EXPECT_TRUE(TUserTestLock(OwnName("other"), 0).Held()) << "another name is another lock";
    first.reset();
    EXPECT_TRUE(TUserTestLock(name, 0).Held());
}

TEST(UserTestLock, ANameTooLongForTheSocketIsNeverHeld) {
    EXPECT_FALSE(TUserTestLock(std::string(200, 'x'), 0).Held());
}
