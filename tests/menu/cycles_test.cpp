// Many create/close cycles of menus, items and images, each menu shown as a popup, leave
// nothing behind: every object a page made and closed is destroyed, and the heap stays flat.

#include <gtest/gtest.h>
#include <malloc.h>

#include "core/app_core.hpp"
#include "menu_app.hpp"
#include "shell/services/image.hpp"
#include "shell/services/menu.hpp"

namespace {

using menu_test::json;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapMeasurable = false;  // the sanitizer's allocator keeps freed memory on purpose
#else
constexpr bool kHeapMeasurable = true;
#endif

size_t heap_in_use() {
  malloc_trim(0);
  return mallinfo2().uordblks;
}

struct Made {
  std::vector<std::weak_ptr<shell::MenuItem>> items;
  std::weak_ptr<shell::Image> image;
};

void cycle(menu_test::MenuApp& app, int i, Made* made) {
  auto& table = app.running.app.core()->resources();
  const json image = app.ok("plugin:image|new", {{"rgba", json(std::vector<uint8_t>(16 * 16 * 4, uint8_t(i)))}, {"width", 16}, {"height", 16}});
  const json menu = app.ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", json::array({
      {{"kind", "MenuItem"}, {"text", "Open"}, {"accelerator", "Ctrl+O"}},
      {{"kind", "Check"}, {"text", "Wrap"}},
      {{"kind", "Icon"}, {"text", "Picture"}, {"icon", image}},
      {{"kind", "Submenu"}, {"text", "More"}, {"items", json::array({{{"kind", "Predefined"}, {"item", "Copy"}}})}}})}}}});
  app.ok("plugin:menu|popup", {{"rid", menu["rid"]}});
  if (made) {
    made->image = table.get<shell::Image>("main", image.get<uint32_t>(), "image").value();
    made->items.push_back(table.get<shell::MenuItem>("main", menu["rid"].get<uint32_t>(), "menu").value());
  }
  for (const auto& child : app.ok("plugin:menu|items", {{"rid", menu["rid"]}})) {
    if (made) made->items.push_back(table.get<shell::MenuItem>("main", child["rid"].get<uint32_t>(), "menu").value());
    if (child["kind"] == "Submenu") {
      for (const auto& inner : app.ok("plugin:menu|items", {{"rid", child["rid"]}})) {
        app.ok("plugin:resources|close", {{"rid", inner["rid"]}});
      }
    }
    app.ok("plugin:resources|close", {{"rid", child["rid"]}});
  }
  app.ok("plugin:resources|close", {{"rid", menu["rid"]}});
  app.ok("plugin:resources|close", {{"rid", image}});
}

TEST(Cycles, TenThousandCreateCloseCyclesLeaveNothingBehind) {
  menu_test::MenuApp app;
  auto& table = app.running.app.core()->resources();
  for (int i = 0; i < 200; ++i) cycle(app, i, nullptr);  // warm-up: caches and pools
  app.backend.clear_page_logs();
  const size_t resources_before = table.size();

  // Every object is destroyed once closed.
  {
    std::vector<Made> made(2000);
    for (size_t i = 0; i < made.size(); ++i) cycle(app, int(i), &made[i]);
    for (const Made& m : made) {
      EXPECT_TRUE(m.image.expired());
      for (const auto& item : m.items) EXPECT_TRUE(item.expired());
    }
    EXPECT_EQ(table.size(), resources_before);
  }
  app.backend.clear_page_logs();

  // And 10,000 cycles leave the heap where it was.
  const size_t before = heap_in_use();
  for (int i = 0; i < 10000; ++i) {
    cycle(app, i, nullptr);
    if (i % 1000 == 999) app.backend.clear_page_logs();  // the headless record of every answer
  }
  app.backend.clear_page_logs();
  EXPECT_EQ(table.size(), resources_before);
  const size_t after = heap_in_use();
  if (!kHeapMeasurable) GTEST_SKIP() << "heap use is not measurable under the address sanitizer";
  // The images' pixels alone would add 10 MiB if they were kept, the menus some more.
  EXPECT_LT(after, before + 512 * 1024) << "before " << before << ", after " << after;
}

}  // namespace
