#include "Common.h"
#include "Fixture.h"

#include <gtest/gtest.h>

TEST(ScanProgress, StartsEmptyAndAccumulates) {
    ScanProgress p;
    EXPECT_EQ(p.files(), 0);
    EXPECT_EQ(p.bytes(), 0);
    EXPECT_EQ(p.phase(), QString());
    EXPECT_FALSE(p.isCancelled());
    p.add(3, 4096);
    p.add(3, 4096);
    EXPECT_EQ(p.files(), 6);
    EXPECT_EQ(p.bytes(), 8192);
    p.cancel();
    p.cancel();
    EXPECT_TRUE(p.isCancelled());
}
