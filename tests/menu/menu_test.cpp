// Menus as pages build them: the tree commands, a click reaching the page that made the item,
// popups, menu bars, predefined items, the standard menu, and what goes when the page goes.

#include <gtest/gtest.h>

#include "core/app_core.hpp"
#include "menu_app.hpp"
#include "shell/services/menu.hpp"

namespace {

using menu_test::json;
using shell::headless::PageRecord;

json item(menu_test::MenuApp& app, const std::string& kind, json options = json::object()) {
  return app.ok("plugin:menu|new", {{"kind", kind}, {"options", std::move(options)}});
}

std::vector<std::string> ids(const json& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i["id"].get<std::string>());
  return out;
}

TEST(Menu, TreeCommandsBuildAndReadTheMenu) {
  menu_test::MenuApp app;
  const json a = item(app, "MenuItem", {{"id", "a"}, {"text", "A"}});
  const json b = item(app, "Check", {{"id", "b"}, {"text", "B"}, {"checked", true}});
  const json c = item(app, "MenuItem", {{"id", "c"}, {"text", "C"}, {"enabled", false}});
  const json sub = item(app, "Submenu", {{"id", "sub"}, {"text", "More"}, {"items", json::array({{{"kind", "MenuItem"}, {"id", "deep"}}})}});
  const json menu = item(app, "Menu", {{"id", "root"}, {"items", json::array({a["rid"]})}});
  EXPECT_EQ(menu["id"], "root");
  const json rid = menu["rid"];

  app.ok("plugin:menu|append", {{"rid", rid}, {"items", json::array({c["rid"], sub["rid"]})}});
  app.ok("plugin:menu|prepend", {{"rid", rid}, {"items", json::array({{{"kind", "Predefined"}, {"options", nullptr}, {"item", "Separator"}, {"id", "sep"}}})}});
  app.ok("plugin:menu|insert", {{"rid", rid}, {"items", b["rid"]}, {"position", 2}});
  const json items = app.ok("plugin:menu|items", {{"rid", rid}});
  EXPECT_EQ(ids(items), (std::vector<std::string>{"sep", "a", "b", "c", "sub"}));
  EXPECT_EQ(items[2], json({{"rid", b["rid"]}, {"id", "b"}, {"kind", "Check"}}));

  EXPECT_EQ(app.ok("plugin:menu|get", {{"rid", rid}, {"id", "deep"}})["id"], "deep");
  EXPECT_TRUE(app.ok("plugin:menu|get", {{"rid", rid}, {"id", "none"}}).is_null());

  EXPECT_EQ(app.ok("plugin:menu|text", {{"rid", a["rid"]}}), "A");
  app.ok("plugin:menu|set_text", {{"rid", a["rid"]}, {"text", "Ä new"}});
  EXPECT_EQ(app.ok("plugin:menu|text", {{"rid", a["rid"]}}), "Ä new");
  EXPECT_EQ(app.ok("plugin:menu|is_enabled", {{"rid", c["rid"]}}), false);
  app.ok("plugin:menu|set_enabled", {{"rid", c["rid"]}, {"enabled", true}});
  EXPECT_EQ(app.ok("plugin:menu|is_enabled", {{"rid", c["rid"]}}), true);
  EXPECT_EQ(app.ok("plugin:menu|is_checked", {{"rid", b["rid"]}}), true);
  app.ok("plugin:menu|set_checked", {{"rid", b["rid"]}, {"checked", false}});
  EXPECT_EQ(app.ok("plugin:menu|is_checked", {{"rid", b["rid"]}}), false);
  app.ok("plugin:menu|set_accelerator", {{"rid", a["rid"]}, {"accelerator", "CmdOrCtrl+Shift+A"}});
  app.ok("plugin:menu|set_accelerator", {{"rid", a["rid"]}, {"accelerator", nullptr}});

  app.ok("plugin:menu|remove", {{"rid", rid}, {"item", a["rid"]}});
  EXPECT_EQ(app.ok("plugin:menu|remove_at", {{"rid", rid}, {"position", 0}})["id"], "sep");
  EXPECT_TRUE(app.ok("plugin:menu|remove_at", {{"rid", rid}, {"position", 9}}).is_null());
  EXPECT_EQ(ids(app.ok("plugin:menu|items", {{"rid", rid}})), (std::vector<std::string>{"b", "c", "sub"}));
  EXPECT_EQ(app.error("plugin:menu|remove", {{"rid", rid}, {"item", a["rid"]}}),
            "menu item " + a["rid"].dump() + " is not in menu " + rid.dump());
}

TEST(Menu, ItemsWithoutAnIdGetAFreshOne) {
  menu_test::MenuApp app;
  const json one = item(app, "MenuItem");
  const json two = item(app, "MenuItem");
  EXPECT_FALSE(one["id"].get<std::string>().empty());
  EXPECT_NE(one["id"], two["id"]);
}

TEST(Menu, WrongUseIsAClearError) {
  menu_test::MenuApp app;
  const json menu = item(app, "Menu");
  const json sub = item(app, "Submenu", {{"text", "S"}});
  const json plain = item(app, "MenuItem", {{"text", "P"}});
  const json image = app.ok("plugin:image|new", {{"rgba", json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}});
  const std::string p = plain["rid"].dump(), s = sub["rid"].dump(), m = menu["rid"].dump();
  struct Case {
    const char* name;
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"unknown kind", "plugin:menu|new", {{"kind", "Radio"}},
       "unknown menu item kind \"Radio\": expected Menu, Submenu, MenuItem, Check, Icon or Predefined"},
      {"predefined without item", "plugin:menu|new", {{"kind", "Predefined"}},
       "invalid menu options: `item` is required for a predefined item (\"Separator\", \"Copy\", \"Quit\", ...)"},
      {"unknown predefined", "plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", "Print"}}}},
       "invalid menu options: `item` names no predefined item: \"Print\""},
      {"bad accelerator", "plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"accelerator", "Ctrl+Hyper+K"}}}},
       "invalid accelerator \"Ctrl+Hyper+K\": unknown modifier \"Hyper\""},
      {"icon on a plain item", "plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"icon", image}}}},
       "invalid menu options: `icon` is only for icon items"},
      {"menu in a menu", "plugin:menu|append", {{"rid", menu["rid"]}, {"items", menu["rid"]}},
       "a menu cannot be an item of another menu: use a submenu"},
      {"submenu into itself", "plugin:menu|append", {{"rid", sub["rid"]}, {"items", sub["rid"]}},
       "menu item " + s + " holds menu " + s + ": it cannot go inside it"},
      {"append to an item", "plugin:menu|append", {{"rid", plain["rid"]}, {"items", sub["rid"]}},
       "menu item " + p + " (MenuItem) is not a menu or submenu"},
      {"insert past the end", "plugin:menu|insert", {{"rid", menu["rid"]}, {"items", plain["rid"]}, {"position", 3}},
       "position 3 is out of range: the menu has 0 items"},
      {"check state of a plain item", "plugin:menu|is_checked", {{"rid", plain["rid"]}},
       "menu item " + p + " (MenuItem) is not a check item"},
      {"icon of a plain item", "plugin:menu|set_icon", {{"rid", plain["rid"]}, {"icon", image}},
       "menu item " + p + " (MenuItem) is not an icon item"},
      {"text of a menu", "plugin:menu|text", {{"rid", menu["rid"]}}, "menu item " + m + " (Menu) is not an item with a text"},
      {"submenu as window menu", "plugin:menu|set_as_window_menu", {{"rid", sub["rid"]}},
       "menu item " + s + " (Submenu) is not a menu"},
      {"popup in no window", "plugin:menu|popup", {{"rid", menu["rid"]}, {"window", "nowhere"}}, "window not found: nowhere"},
      {"missing rid", "plugin:menu|items", json::object(),
       "invalid args `rid` for command `items`: command items missing required key rid"},
      {"image as menu item", "plugin:menu|append", {{"rid", menu["rid"]}, {"items", image}},
       "resource id " + image.dump() + " is a image, not a menu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app.error(c.command, c.args), c.error);
  }
}

TEST(Menu, AClickOnAPopupItemReachesThePageThatMadeIt) {
  menu_test::MenuApp app;
  app.backend.listen("main", "menu://item-click", 7);
  const json menu = item(app, "Menu", {{"items", json::array({{{"kind", "MenuItem"}, {"id", "open"}, {"text", "Open"}},
                                                              {{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}},
                                                              {{"kind", "MenuItem"}, {"id", "off"}, {"enabled", false}}})}});
  app.ok("plugin:menu|popup", {{"rid", menu["rid"]}, {"at", {{"x", 10}, {"y", 20}}}});
  auto popups = app.backend.popups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].window, "main");
  ASSERT_TRUE(popups[0].at);
  const auto main = *app.backend.window("main");
  EXPECT_EQ(popups[0].at->x, main.position.x + 10);
  EXPECT_EQ(popups[0].at->y, main.position.y + 20);

  ASSERT_TRUE(app.backend.choose_menu_item(popups[0].menu.lock(), "open"));
  ASSERT_TRUE(app.backend.choose_menu_item(popups[0].menu.lock(), "wrap"));
  EXPECT_FALSE(app.backend.choose_menu_item(popups[0].menu.lock(), "off"));  // disabled: no click
  app.backend.sync();
  auto events = app.backend.events("main", "menu://item-click");
  ASSERT_EQ(events.size(), 2u);
  const json open = json::parse(events[0].payload), wrap = json::parse(events[1].payload);
  EXPECT_EQ(open["id"], "open");
  EXPECT_FALSE(open.contains("checked"));
  EXPECT_EQ(wrap["id"], "wrap");
  EXPECT_EQ(wrap["checked"], true);
  const json wrap_item = app.ok("plugin:menu|get", {{"rid", menu["rid"]}, {"id", "wrap"}});
  EXPECT_EQ(wrap["rid"], wrap_item["rid"]);
  EXPECT_EQ(app.ok("plugin:menu|is_checked", {{"rid", wrap_item["rid"]}}), true);
}

TEST(Menu, WindowAndApplicationMenusBecomeMenuBars) {
  menu_test::MenuApp app;
  const json menu = item(app, "Menu", {{"items", json::array({{{"kind", "Submenu"}, {"text", "File"}, {"items", json::array({{{"kind", "MenuItem"}, {"id", "save"}, {"accelerator", "Ctrl+S"}}})}}})}});
  app.ok("plugin:menu|set_as_window_menu", {{"rid", menu["rid"]}});
  auto bar = app.backend.window("main")->menu;
  ASSERT_TRUE(bar);
  app.backend.listen("main", "menu://item-click", 3);
  ASSERT_TRUE(app.backend.choose_menu_item(bar, "save"));
  app.backend.sync();
  EXPECT_EQ(app.backend.events("main", "menu://item-click").size(), 1u);

  // The application menu on a window without a menu of its own.
  const json other = item(app, "Menu", {{"id", "app"}});
  app.ok("plugin:menu|set_as_app_menu", {{"rid", other["rid"]}});
  EXPECT_EQ(app.backend.window("main")->menu, bar);  // its own menu stays
  // The page's document goes: its menus leave the menu bar.
  app.backend.page_navigated("main", "https://app.example.org/other");
  app.backend.sync();
  EXPECT_FALSE(app.backend.window("main")->menu);
}

TEST(Menu, PredefinedItemsDoTheirOwnWork) {
  menu_test::MenuApp app;
  app.backend.listen("main", "menu://item-click", 1);
  const json menu = item(app, "Menu", {{"items", json::array({{{"kind", "Predefined"}, {"item", "Copy"}, {"id", "copy"}}})}});
  app.ok("plugin:menu|popup", {{"rid", menu["rid"]}});
  ASSERT_TRUE(app.backend.choose_menu_item(app.backend.popups().at(0).menu.lock(), "copy"));
  EXPECT_EQ(app.backend.predefined_chosen(), (std::vector<std::string>{"Copy"}));
  app.backend.sync();
  EXPECT_TRUE(app.backend.events("main", "menu://item-click").empty());
  EXPECT_FALSE(app.backend.popups().at(0).at);  // at the pointer
}

TEST(Menu, TheDefaultMenuIsTheStandardApplicationMenu) {
  menu_test::MenuApp app;
  const json menu = app.ok("plugin:menu|create_default", json::object());
  const json subs = app.ok("plugin:menu|items", {{"rid", menu["rid"]}});
  std::vector<std::string> texts;
  for (const auto& s : subs) texts.push_back(app.ok("plugin:menu|text", {{"rid", s["rid"]}}).get<std::string>());
  EXPECT_EQ(texts, (std::vector<std::string>{"Example", "File", "Edit", "View", "Window", "Help"}));
  const json edit = app.ok("plugin:menu|items", {{"rid", subs[2]["rid"]}});
  std::vector<std::string> edit_texts;
  for (const auto& s : edit) edit_texts.push_back(app.ok("plugin:menu|text", {{"rid", s["rid"]}}).get<std::string>());
  EXPECT_EQ(edit_texts, (std::vector<std::string>{"Undo", "Redo", "", "Cut", "Copy", "Paste", "Select All"}));
  const json first = app.ok("plugin:menu|items", {{"rid", subs[0]["rid"]}});
  EXPECT_EQ(app.ok("plugin:menu|text", {{"rid", first[0]["rid"]}}), "About Example");
  EXPECT_TRUE(app.ok("plugin:menu|items", {{"rid", subs[5]["rid"]}}).empty());
}

TEST(Menu, TheOtherDesktopsMenuRolesAnswerNull) {
  menu_test::MenuApp app;
  const json menu = item(app, "Submenu", {{"text", "Help"}});
  EXPECT_TRUE(app.ok("plugin:menu|set_as_help_menu_for_nsapp", {{"rid", menu["rid"]}}).is_null());
  EXPECT_TRUE(app.ok("plugin:menu|set_as_windows_menu_for_nsapp", {{"rid", menu["rid"]}}).is_null());
}

TEST(Menu, IconItemsTakeAnImageById) {
  menu_test::MenuApp app;
  const json image = app.ok("plugin:image|new", {{"rgba", json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}});
  const json icon = item(app, "Icon", {{"id", "i"}, {"text", "I"}, {"icon", image}});
  const json menu = item(app, "Menu", {{"items", json::array({icon["rid"]})}});
  app.ok("plugin:menu|popup", {{"rid", menu["rid"]}});
  auto shown = app.backend.popups().at(0).menu.lock();
  ASSERT_TRUE(shown);
  auto held = shown->children_now().at(0);
  ASSERT_TRUE(held->icon);
  EXPECT_EQ(held->icon->width, 1u);
  app.ok("plugin:menu|set_icon", {{"rid", icon["rid"]}, {"icon", nullptr}});
  EXPECT_FALSE(held->icon);
}

TEST(Menu, OnePagesIdsAreNotAnothers) {
  menu_test::MenuApp app;
  shell::WindowOptions options;
  options.label = "other";
  ASSERT_TRUE(app.running.app.create_window(options).ok());
  app.backend.sync();
  const json menu = item(app, "Menu");
  EXPECT_EQ(app.error("plugin:menu|items", {{"rid", menu["rid"]}}, "other"),
            "resource id " + menu["rid"].dump() + " is not valid (unknown, closed or of another web view)");
}

TEST(Menu, ClosingAWindowReleasesWhatItsWebViewsMade) {
  menu_test::MenuApp app;
  shell::WindowOptions options;
  options.label = "other";
  ASSERT_TRUE(app.running.app.create_window(options).ok());
  app.backend.sync();
  app.ok("plugin:webview|create_webview", {{"label", "inner"}, {"url", "https://app.example.org/inner"}}, "other");
  auto& table = app.running.app.core()->resources();
  item(app, "Menu");
  app.ok("plugin:menu|new", {{"kind", "Menu"}}, "other");
  auto inner = app.backend.invoke_from_webview("other", "inner", "plugin:menu|new", json{{"kind", "Menu"}},
                                               "https://app.example.org/inner");
  ASSERT_TRUE(inner.ok) << inner.value.dump();
  EXPECT_EQ(table.size_of("other"), 1u);
  EXPECT_EQ(table.size_of("inner"), 1u);
  app.backend.send_window_event("other", shell::WindowEvent::close_requested());
  app.backend.sync();
  EXPECT_FALSE(app.backend.window("other"));
  EXPECT_EQ(table.size_of("other"), 0u);
  EXPECT_EQ(table.size_of("inner"), 0u);
  EXPECT_EQ(table.size_of("main"), 1u);
}

}  // namespace
