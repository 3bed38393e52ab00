// Icons made and closed again and again leave nothing behind: no icon in the tray, no resource,
// no memory.

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tray_app.hpp"

namespace shell {
namespace {

using nlohmann::json;

// The resident memory of this process, in bytes.
long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST(TrayCycles, TenThousandIconsMadeAndClosedLeaveMemoryFlat) {
  testing::TrayApp app;
  ASSERT_TRUE(app.app.create_tray_icon(TrayIconOptions{}).ok());
  const json icon = {{"width", 16}, {"height", 16}, {"rgba", std::vector<int>(16 * 16 * 4, 90)}};
  const size_t resources_before = resources(app.app).size();
  const auto cycle = [&](int n) {
    auto made = app.call("tray|new", {{"id", "cycle-" + std::to_string(n % 3)}, {"icon", icon}, {"tooltip", "t"}});
    ASSERT_TRUE(made.ok) << n << ": " << made.value;
    if (n % 2 == 0) {
      ASSERT_TRUE(app.call("resources|close", {{"rid", made.value.at("rid")}}).ok) << n;
    } else {
      ASSERT_TRUE(app.call("tray|remove_by_id", {{"id", made.value.at("id")}}).ok) << n;
    }
  };
  // The first thousand warm up the allocator's pools; the rest must not grow memory.
  for (int n = 0; n < 1000; ++n) cycle(n);
  const long warm = resident_bytes();
  for (int n = 1000; n < 10000; ++n) cycle(n);
  app.backend->sync();
  const long grown = resident_bytes() - warm;
  EXPECT_EQ(app.backend->trays().size(), 1u);  // the program's own alone
  EXPECT_EQ(resources(app.app).size(), resources_before);
#ifndef __SANITIZE_ADDRESS__
  // 9,000 icons kept by mistake would hold at least 9,000 × 1 KiB of pixels. (AddressSanitizer
  // holds freed memory back on purpose, and finds what is kept by mistake itself.)
  EXPECT_LT(grown, 4L << 20) << "resident memory grew by " << grown << " bytes";
#else
  (void)grown;
#endif
}

}  // namespace
}  // namespace shell
