#include <gtest/gtest.h>

#include "image_builder.h"
#include "run_helpers.h"

using namespace pakex::testing;

TEST(DriverSmoke, BannerAndUsageWithoutArguments) {
    TempDir dir;
    const RunResult r = run_pakex_in_process({"pakex"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("PAKEX V1.30B ", 0), 0u);
    EXPECT_NE(r.out.find("Syntax:\n"), std::string::npos);
}
