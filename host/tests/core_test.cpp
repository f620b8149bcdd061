#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/run.h"
#include "platform/headless/headless.h"

TEST(Smoke, AppVersion) {
  platform::headless::Harness h;
  app::build(h.app(), false);
  auto r = h.invoke("main", "get_app_version");
  ASSERT_TRUE(r.arrived);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "1.1.0");
}
