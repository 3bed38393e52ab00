// The tray service's page commands and events, on the headless backend.

#include <functional>

#include <gtest/gtest.h>

#include "shell/services/tray.hpp"
#include "tray_app.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::click_of;
using testing::TrayApp;

json rgba_icon(uint32_t width, uint32_t height) {
  return {{"width", width}, {"height", height}, {"rgba", std::vector<int>(size_t{width} * height * 4, 200)}};
}

// A PNG file of 1 × 1 pixel, and its header claiming `width` × `height`.
std::vector<int> png_bytes(uint32_t width = 1, uint32_t height = 1) {
  std::vector<int> png = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                          0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f,
                          0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
                          0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                          0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<int>((width >> (24 - 8 * i)) & 0xff);
    png[20 + i] = static_cast<int>((height >> (24 - 8 * i)) & 0xff);
  }
  return png;
}

uint32_t rid_of(const headless::Answer& answer) { return answer.value.at("rid").get<uint32_t>(); }

TEST(TrayService, NewPutsTheIconIntoTheTrayAndAnswersItsIdAndRid) {
  TrayApp app;
  auto made = app.call("tray|new", {{"id", "inbox"}, {"icon", rgba_icon(2, 3)}, {"tooltip", "3 new"},
                                    {"title", "Inbox"}, {"iconAsTemplate", true}, {"menuOnLeftClick", false}});
  ASSERT_TRUE(made.ok) << made.value;
  EXPECT_EQ(made.value.at("id"), "inbox");
  auto record = app.backend->tray("inbox");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->width, 2u);
  EXPECT_EQ(record->height, 3u);
  EXPECT_TRUE(record->icon_as_template);
  EXPECT_FALSE(record->menu_on_left_click);
  EXPECT_EQ(record->tooltip, "3 new");
  EXPECT_EQ(record->title, "Inbox");
  EXPECT_EQ(app.call("tray|get_by_id", {{"id", "inbox"}}).value, made.value.at("rid"));

  // The options may also come inside `options`; without an id the shell makes one; a PNG file,
  // an image resource and no icon at all are icons too.
  auto nested = app.call("tray|new", {{"options", {{"icon", png_bytes()}, {"showMenuOnLeftClick", false}}}});
  ASSERT_TRUE(nested.ok) << nested.value;
  const std::string made_id = nested.value.at("id");
  EXPECT_FALSE(made_id.empty());
  EXPECT_EQ(app.backend->tray(made_id)->width, 1u);
  EXPECT_FALSE(app.backend->tray(made_id)->menu_on_left_click);
  auto from_image = app.call("tray|new", {{"icon", app.add_image(5, 4)}});
  ASSERT_TRUE(from_image.ok) << from_image.value;
  EXPECT_EQ(app.backend->tray(from_image.value.at("id"))->height, 4u);
  auto blank = app.call("tray|new");
  ASSERT_TRUE(blank.ok) << blank.value;
  EXPECT_EQ(app.backend->tray(blank.value.at("id"))->width, 0u);
  EXPECT_EQ(app.backend->trays().size(), 4u);
}

TEST(TrayService, SettersChangeTheIcon) {
  TrayApp app;
  const uint32_t rid = rid_of(app.call("tray|new", {{"id", "a"}, {"icon", rgba_icon(1, 1)}}));
  struct Case {
    const char* command;
    json args;
    std::function<bool(const headless::TrayRecord&)> holds;
  };
  const Case cases[] = {
      {"set_tooltip", {{"tooltip", "hello"}}, [](auto& t) { return t.tooltip == "hello"; }},
      {"set_tooltip", {{"tooltip", nullptr}}, [](auto& t) { return !t.tooltip; }},
      {"set_title", {{"title", "7"}}, [](auto& t) { return t.title == "7"; }},
      {"set_title", json::object(), [](auto& t) { return !t.title; }},
      {"set_visible", {{"visible", false}}, [](auto& t) { return !t.visible; }},
      {"set_visible", {{"visible", true}}, [](auto& t) { return t.visible; }},
      {"set_icon", {{"icon", rgba_icon(4, 2)}}, [](auto& t) { return t.width == 4 && t.height == 2 && !t.icon_as_template; }},
      {"set_icon_as_template", {{"asTemplate", true}}, [](auto& t) { return t.width == 4 && t.icon_as_template; }},
      {"set_icon_with_as_template", {{"icon", png_bytes()}, {"asTemplate", false}},
       [](auto& t) { return t.width == 1 && !t.icon_as_template; }},
      {"set_icon", {{"icon", nullptr}}, [](auto& t) { return t.width == 0; }},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["rid"] = rid;
    auto answer = app.call(std::string("tray|") + c.command, args);
    ASSERT_TRUE(answer.ok) << c.command << " " << c.args << ": " << answer.value;
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_TRUE(c.holds(*app.backend->tray("a"))) << c.command << " " << c.args;
  }
  for (const char* command : {"set_menu", "set_show_menu_on_left_click", "set_temp_dir_path"}) {
    json args = {{"rid", rid}};
    if (std::string(command) == "set_menu") args["menu"] = app.add_menu();
    if (std::string(command) == "set_show_menu_on_left_click") args["onLeft"] = true;
    if (std::string(command) == "set_temp_dir_path") args["path"] = "/tmp/icons";
    auto answer = app.call(std::string("tray|") + command, args);
    EXPECT_TRUE(answer.ok && answer.value == nullptr) << command << ": " << answer.value;
  }
}

TEST(TrayService, RefusesWhatIsNotAnIconOrNotThePagesOwn) {
  TrayApp app;
  ASSERT_TRUE(app.app.create_tray_icon(TrayIconOptions{}).ok());  // the program's own
  const std::string program_id = app.backend->tray()->id;
  const uint32_t rid = rid_of(app.call("tray|new", {{"id", "mine"}}));
  const uint32_t menu_item = app.add_menu("main", MenuItem::Kind::Normal);
  const uint32_t image = app.add_image(1, 1);
  const uint32_t huge_image = app.add_image(4096, 1);
  const uint32_t closed = rid_of(app.call("tray|new", {{"id", "closed"}}));
  ASSERT_TRUE(app.call("resources|close", {{"rid", closed}}).ok);

  struct Case {
    const char* name;
    const char* command;
    json args;
    std::string from;
    std::string error;
  };
  const std::string r = std::to_string(rid);
  const Case cases[] = {
      {"same id twice", "new", {{"id", "mine"}}, "main", "a tray icon with id `mine` already exists"},
      {"the program's id", "new", {{"id", program_id}}, "main",
       "a tray icon with id `" + program_id + "` already exists"},
      {"rgba of the wrong length", "new", {{"icon", {{"width", 2}, {"height", 2}, {"rgba", {1, 2, 3}}}}}, "main",
       "invalid args `icon` for command `new`: the icon's rgba has 3 bytes, 2 x 2 pixels need 16"},
      {"rgba without a size", "new", {{"icon", {{"rgba", {1, 2, 3, 4}}}}}, "main",
       "invalid args `icon` for command `new`: an icon object needs `rgba`, `width` and `height`"},
      {"bytes out of range", "new", {{"icon", {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, 256}}}}}, "main",
       "invalid args `icon` for command `new`: the icon's rgba bytes must be numbers from 0 to 255"},
      {"not a PNG file", "new", {{"icon", {1, 2, 3}}}, "main",
       "invalid args `icon` for command `new`: the icon bytes are not a PNG file"},
      {"a PNG file that promises a huge picture", "new", {{"icon", png_bytes(100000, 100000)}}, "main",
       "invalid args `icon` for command `new`: the icon is 100000 x 100000 pixels, more than 2048 on a side"},
      {"an image too large", "set_icon", {{"rid", rid}, {"icon", huge_image}}, "main",
       "invalid args `icon` for command `set_icon`: the icon is 4096 x 1 pixels, more than 2048 on a side"},
      {"an icon of the wrong type", "new", {{"icon", "tray.png"}}, "main",
       "invalid args `icon` for command `new`: invalid type: string \"tray.png\", expected an image's resource id, "
       "the bytes of a PNG file or {rgba, width, height}"},
      {"a tray rid as the icon", "set_icon", {{"rid", rid}, {"icon", rid}}, "main",
       "invalid args `icon` for command `set_icon`: resource id " + r + " is a tray, not a image"},
      {"an image as the tray", "set_title", {{"rid", image}, {"title", "x"}}, "main",
       "resource id " + std::to_string(image) + " is a image, not a tray"},
      {"a menu item as the menu", "set_menu", {{"rid", rid}, {"menu", menu_item}}, "main",
       "invalid args `menu` for command `set_menu`: resource id " + std::to_string(menu_item) +
           " is a menu item, not a menu"},
      {"a closed icon", "set_visible", {{"rid", closed}, {"visible", true}}, "main",
       "resource id " + std::to_string(closed) + " is not valid (unknown, closed or of another web view)"},
      {"another page's icon", "set_tooltip", {{"rid", rid}, {"tooltip", "x"}}, "tray-window",
       "resource id " + r + " is not valid (unknown, closed or of another web view)"},
      {"no rid", "set_tooltip", {{"tooltip", "x"}}, "main",
       "invalid args `rid` for command `set_tooltip`: command set_tooltip missing required key rid"},
      {"a flag that is no boolean", "set_visible", {{"rid", rid}, {"visible", "yes"}}, "main",
       "invalid args `visible` for command `set_visible`: invalid type: string \"yes\", expected a boolean"},
      {"no flag", "set_icon_as_template", {{"rid", rid}}, "main",
       "invalid args `asTemplate` for command `set_icon_as_template`: command set_icon_as_template missing required "
       "key asTemplate"},
      {"removing the program's icon", "remove_by_id", {{"id", program_id}}, "main",
       "no tray icon with id `" + program_id + "` belongs to this page"},
      {"removing another page's icon", "remove_by_id", {{"id", "mine"}}, "tray-window",
       "no tray icon with id `mine` belongs to this page"},
  };
  for (const auto& c : cases) {
    auto answer = app.call(std::string("tray|") + c.command, c.args, c.from);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, c.error) << c.name;
  }
  // The program's icon is found by no page; the other page's icon not by this one.
  EXPECT_EQ(app.call("tray|get_by_id", {{"id", program_id}}).value, nullptr);
  EXPECT_EQ(app.call("tray|get_by_id", {{"id", "mine"}}, "tray-window").value, nullptr);
  EXPECT_EQ(app.call("tray|get_by_id", {{"id", "closed"}}).value, nullptr);
  EXPECT_TRUE(app.backend->tray(program_id));
  EXPECT_EQ(app.backend->trays().size(), 2u);
}

TEST(TrayService, EventsReachThePageThatMadeTheIcon) {
  TrayApp app;
  std::vector<TrayIconEvent> program_events;
  TrayIconOptions own;
  own.on_event = [&](App&, const TrayIconEvent& e) { program_events.push_back(e); };
  ASSERT_TRUE(app.app.create_tray_icon(std::move(own)).ok());
  app.backend->listen("main", std::string(TrayService::kEvent), 7);
  app.backend->listen("tray-window", std::string(TrayService::kEvent), 8);
  const uint32_t rid = rid_of(app.call("tray|new", {{"id", "mine"}}));

  auto down = click_of("mine", MouseButton::Left, MouseButtonState::Down);
  app.backend->send_tray_event(down);
  TrayIconEvent twice = down;
  twice.kind = TrayEventKind::DoubleClick;
  app.backend->send_tray_event(twice);
  TrayIconEvent leave;
  leave.id = "mine";
  leave.kind = TrayEventKind::Leave;
  leave.rect = PhysicalRect{{-5, 3}, {22, 22}};
  app.backend->send_tray_event(leave);
  app.backend->send_tray_event(click_of("", MouseButton::Left, MouseButtonState::Up));  // the program's
  app.backend->sync();

  auto events = app.backend->events("main", std::string(TrayService::kEvent));
  ASSERT_EQ(events.size(), 3u);
  const json rect = {{"position", {{"x", 1800}, {"y", 1056}}}, {"size", {{"width", 24}, {"height", 24}}}};
  EXPECT_EQ(json::parse(events[0].payload),
            (json{{"id", "mine"}, {"rid", rid}, {"type", "Click"}, {"button", "Left"}, {"buttonState", "Down"},
                  {"position", {{"x", 1810}, {"y", 1066}}}, {"rect", rect}}));
  EXPECT_EQ(json::parse(events[1].payload),
            (json{{"id", "mine"}, {"rid", rid}, {"type", "DoubleClick"}, {"button", "Left"},
                  {"position", {{"x", 1810}, {"y", 1066}}}, {"rect", rect}}));
  EXPECT_EQ(json::parse(events[2].payload),
            (json{{"id", "mine"}, {"rid", rid}, {"type", "Leave"}, {"position", {{"x", 0}, {"y", 0}}},
                  {"rect", {{"position", {{"x", -5}, {"y", 3}}}, {"size", {{"width", 22}, {"height", 22}}}}}}));
  EXPECT_TRUE(app.backend->events("tray-window", std::string(TrayService::kEvent)).empty());
  // The program's own icon hears its own events, and no double click.
  ASSERT_EQ(program_events.size(), 1u);
  EXPECT_EQ(program_events[0].button_state, MouseButtonState::Up);
  twice.id.clear();
  app.backend->send_tray_event(twice);
  app.backend->sync();
  EXPECT_EQ(program_events.size(), 1u);
}

TEST(TrayService, AButtonReleaseShowsTheMenuAtThePointer) {
  TrayApp app;
  const uint32_t menu = app.add_menu();
  const uint32_t rid = rid_of(app.call("tray|new", {{"id", "m"}, {"menu", menu}, {"menuOnLeftClick", false}}));
  auto menu_object = resources(app.app).get<Menu>("main", menu, "menu").value();
  using B = MouseButton;
  using S = MouseButtonState;
  struct Case {
    const char* name;
    B button;
    S state;
    bool shows;
  };
  const auto run = [&](const std::vector<Case>& cases, std::shared_ptr<Menu> expected) {
    for (const auto& c : cases) {
      const size_t before = app.backend->shown().size();
      app.backend->send_tray_event(click_of("m", c.button, c.state));
      app.backend->sync();
      const auto shown = app.backend->shown();
      ASSERT_EQ(shown.size(), before + (c.shows ? 1 : 0)) << c.name;
      if (!c.shows) continue;
      EXPECT_EQ(shown.back().menu, expected) << c.name;
      EXPECT_EQ(shown.back().window, "") << c.name;
      EXPECT_EQ(shown.back().at, (PhysicalPosition{1810, 1066})) << c.name;
    }
  };
  run({{"right press", B::Right, S::Down, false},
       {"right release", B::Right, S::Up, true},
       {"left release, menu on the right only", B::Left, S::Up, false},
       {"middle release", B::Middle, S::Up, false}},
      menu_object);
  ASSERT_TRUE(app.call("tray|set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", true}}).ok);
  run({{"left press", B::Left, S::Down, false}, {"left release", B::Left, S::Up, true}}, menu_object);
  ASSERT_TRUE(app.call("tray|set_menu", {{"rid", rid}, {"menu", nullptr}}).ok);
  run({{"right release without a menu", B::Right, S::Up, false}}, nullptr);
  // A submenu serves as well.
  const uint32_t submenu = app.add_menu("main", MenuItem::Kind::Submenu);
  ASSERT_TRUE(app.call("tray|set_menu", {{"rid", rid}, {"menu", submenu}}).ok);
  run({{"right release with a submenu", B::Right, S::Up, true}},
      resources(app.app).get<Menu>("main", submenu, "menu").value());
}

TEST(TrayService, IconsGoWithTheirIdTheirPageAndTheirWindow) {
  TrayApp app;
  ASSERT_TRUE(app.app.create_tray_icon(TrayIconOptions{}).ok());
  const auto live = [&] { return app.backend->trays().size(); };
  // Closed by its resource id, and by its own id.
  const uint32_t a = rid_of(app.call("tray|new", {{"id", "a"}}));
  ASSERT_TRUE(app.call("tray|new", {{"id", "b"}}).ok);
  ASSERT_EQ(live(), 3u);
  ASSERT_TRUE(app.call("resources|close", {{"rid", a}}).ok);
  EXPECT_FALSE(app.backend->tray("a"));
  EXPECT_EQ(app.call("tray|remove_by_id", {{"id", "b"}}).value, nullptr);
  EXPECT_FALSE(app.backend->tray("b"));
  EXPECT_EQ(live(), 1u);
  // Its id is free again once it went.
  EXPECT_TRUE(app.call("tray|new", {{"id", "a"}}).ok);
  // A new document in the web view takes the old one's icons with it.
  app.backend->page_navigated("main", "https://app.example.org/other");
  EXPECT_FALSE(app.backend->tray("a"));
  ASSERT_TRUE(app.call("tray|new", {{"id", "t"}}, "tray-window").ok);
  app.backend->page_navigated("tray-window", "https://app.example.org/tray");
  EXPECT_FALSE(app.backend->tray("t"));
  // So does its window closing.
  WindowOptions side;
  side.label = "side";
  ASSERT_TRUE(app.app.create_window(side).ok());
  ASSERT_TRUE(app.call("tray|new", {{"id", "s"}}, "side").ok);
  EXPECT_TRUE(app.backend->tray("s"));
  app.backend->send_window_event("side", WindowEvent::close_requested());
  app.backend->sync();
  EXPECT_FALSE(app.app.get_window("side"));
  EXPECT_FALSE(app.backend->tray("s"));
  // The program's icon stays through all of it.
  EXPECT_EQ(live(), 1u);
  // Events of an icon that went reach no page.
  app.backend->listen("main", std::string(TrayService::kEvent), 1);
  app.backend->send_tray_event(click_of("a", MouseButton::Left, MouseButtonState::Up));
  app.backend->sync();
  EXPECT_TRUE(app.backend->events("main", std::string(TrayService::kEvent)).empty());
}

}  // namespace
}  // namespace shell
