// The key-value store: every command as a page calls it, change events, saving, damaged files
// and the store path rule.

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "services_app.hpp"

namespace services_test {
namespace {

using nlohmann::json;
using shell::testing::RunningApp;

// call sends "plugin:store|" commands from "main" unless another window is named. ok records a
// failure without stopping the test and returns the answer's value either way.
struct StoreApp {
  explicit StoreApp(const std::string& folder, std::chrono::milliseconds autosave = std::chrono::milliseconds(50))
      : app(builder(folder, autosave), context()) {}
  shell::headless::Answer call(const std::string& command, json args, const std::string& window = "main") {
    return app.backend->invoke_and_wait(window, "plugin:store|" + command, std::move(args));
  }
  json ok(const std::string& command, json args, const std::string& window = "main") {
    auto answer = call(command, std::move(args), window);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value;
    return answer.value;
  }
  RunningApp app;
};

TEST(Store, EveryCommandAnswersAsThePageExpects) {
  ScratchFolder folder;
  StoreApp s(folder.path);
  // The defaults fill the new store, and they are what reset returns to.
  const json rid = s.ok("load", {{"path", "settings.json"}, {"defaults", {{"theme", "light"}}}});
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(s.ok("get", {{"rid", rid}, {"key", "theme"}}), "light");
  EXPECT_EQ(s.ok("set", {{"rid", rid}, {"key", "volume"}, {"value", {{"level", 3}}}}), nullptr);
  EXPECT_EQ(s.ok("get", {{"rid", rid}, {"key", "volume"}}), (json{{"level", 3}}));
  EXPECT_EQ(s.ok("get", {{"rid", rid}, {"key", "missing"}}), nullptr);
  EXPECT_EQ(s.ok("has", {{"rid", rid}, {"key", "volume"}}), true);
  EXPECT_EQ(s.ok("has", {{"rid", rid}, {"key", "missing"}}), false);
  EXPECT_EQ(s.ok("keys", {{"rid", rid}}), (json{"theme", "volume"}));
  EXPECT_EQ(s.ok("values", {{"rid", rid}}), (json{"light", {{"level", 3}}}));
  EXPECT_EQ(s.ok("entries", {{"rid", rid}}), json::array({json::array({"theme", "light"}), json::array({"volume", {{"level", 3}}})}));
  EXPECT_EQ(s.ok("length", {{"rid", rid}}), 2);
  EXPECT_EQ(s.ok("delete", {{"rid", rid}, {"key", "volume"}}), true);
  EXPECT_EQ(s.ok("delete", {{"rid", rid}, {"key", "volume"}}), false);
  EXPECT_EQ(s.ok("clear", {{"rid", rid}}), nullptr);
  EXPECT_EQ(s.ok("length", {{"rid", rid}}), 0);
  // reset restores the load-time defaults, not an empty store, as the entries check below shows.
  EXPECT_EQ(s.ok("reset", {{"rid", rid}}), nullptr);
  EXPECT_EQ(s.ok("entries", {{"rid", rid}}), json::array({json::array({"theme", "light"})}));
  EXPECT_EQ(s.ok("save", {{"rid", rid}}), nullptr);
  // After the reset only the defaults remain, so the saved file holds just the theme.
  EXPECT_EQ(json::parse(read_file(folder.path + "/settings.json")), (json{{"theme", "light"}}));

  // Another page opening the same path shares the store under an id of its own.
  const json tray_rid = s.ok("get_store", {{"path", "settings.json"}}, "tray-window");
  ASSERT_TRUE(tray_rid.is_number_unsigned());
  EXPECT_NE(tray_rid, rid);
  s.ok("set", {{"rid", tray_rid}, {"key", "from"}, {"value", "tray"}}, "tray-window");
  EXPECT_EQ(s.ok("get", {{"rid", rid}, {"key", "from"}}), "tray");
  // get_store only finds stores that are already loaded. For an unknown path it answers null and
  // creates nothing.
  EXPECT_EQ(s.ok("get_store", {{"path", "never-loaded.json"}}), nullptr);

  // The file changed behind the store's back: reload reads it.
  write_file(folder.path + "/settings.json", R"({"theme": "dark"})");
  // reload drops the in-memory entries and reads the file that write_file just replaced.
  EXPECT_EQ(s.ok("reload", {{"rid", rid}}), nullptr);
  EXPECT_EQ(s.ok("entries", {{"rid", rid}}), json::array({json::array({"theme", "dark"})}));
}

// The listener is on "tray-window" but the changes come from "main", so change events reach every
// page. sync lets pending events arrive before they are read. A delete is reported with a null
// value and exists false.
TEST(Store, ChangesReachThePagesListeners) {
  ScratchFolder folder;
  StoreApp s(folder.path);
  s.app.backend->listen("tray-window", "store://change", 7);
  const json rid = s.ok("load", {{"path", "a/b.json"}});
  s.ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  s.ok("delete", {{"rid", rid}, {"key", "k"}});
  s.app.backend->sync();
  auto events = s.app.backend->events("tray-window", "store://change");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json::parse(events[0].payload), (json{{"path", "a/b.json"}, {"key", "k"}, {"value", 1}, {"exists", true}}));
  EXPECT_EQ(json::parse(events[1].payload), (json{{"path", "a/b.json"}, {"key", "k"}, {"value", nullptr}, {"exists", false}}));
}

// With a 30 ms autosave, the test polls up to 200 × 10 ms for the file. The inner scope stops and
// destroys the first app before a second app opens the same folder.
TEST(Store, ChangesAreSavedShortlyAfterAndAtExit) {
  ScratchFolder folder;
  const std::string file = folder.path + "/auto.json";
  {
    StoreApp s(folder.path, std::chrono::milliseconds(30));
    const json rid = s.ok("load", {{"path", "auto.json"}});
    s.ok("set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
    for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(json::parse(read_file(file)), (json{{"a", 1}}));
    // Automatic saving off: only the exit saves it.
    const json manual = s.ok("load", {{"path", "manual.json"}, {"autoSave", false}});
    s.ok("set", {{"rid", manual}, {"key", "b"}, {"value", 2}});
    // 100 ms is well past the 30 ms autosave, so a missing file shows that autoSave false disables
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(folder.path + "/manual.json"));
    ASSERT_TRUE(s.app.stop().ok());
  }
  EXPECT_EQ(json::parse(read_file(folder.path + "/manual.json")), (json{{"b", 2}}));
  // The next run finds what was kept.
  StoreApp again(folder.path);
  const json rid = again.ok("load", {{"path", "auto.json"}});
  EXPECT_EQ(again.ok("get", {{"rid", rid}, {"key", "a"}}), 1);
}

// The damaged file is copied aside as broken.json.corrupt, the copy is announced on stderr, and
// the store starts from the defaults. The original bytes survive in the copy.
TEST(Store, AnUnreadableFileIsKeptAsideNotOverwritten) {
  ScratchFolder folder;
  const std::string file = folder.path + "/broken.json";
  write_file(file, "{ this is not json");
  StoreApp s(folder.path);
  ::testing::internal::CaptureStderr();
  const json rid = s.ok("load", {{"path", "broken.json"}, {"defaults", {{"x", 0}}}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("broken.json.corrupt"), std::string::npos) << err;
  EXPECT_EQ(read_file(file + ".corrupt"), "{ this is not json");
  EXPECT_EQ(s.ok("entries", {{"rid", rid}}), json::array({json::array({"x", 0})}));
  // An array is no store either; the second damaged file gets a suffix of its own.
  write_file(folder.path + "/list.json", "[1, 2]");
  write_file(folder.path + "/list.json.corrupt", "older");
  ::testing::internal::CaptureStderr();
  s.ok("load", {{"path", "list.json"}});
  (void)::testing::internal::GetCapturedStderr();
  // A top-level array is refused like unparsable text. Because .corrupt already exists, the new
  // copy goes to .corrupt-2 and the old one is left alone.
  EXPECT_EQ(read_file(folder.path + "/list.json.corrupt-2"), "[1, 2]");
  EXPECT_EQ(read_file(folder.path + "/list.json.corrupt"), "older");
}

// Covers a string rid "1", a negative rid and an unknown rid. The closing checks show that the
// failed set calls did not change the store and the failed loads did not create t.json.
TEST(Store, BadInputGetsAClearErrorAndChangesNothing) {
  ScratchFolder folder;
  StoreApp s(folder.path);
  const json rid = s.ok("load", {{"path", "s.json"}});
  s.ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  struct Case {
    const char* command;
    json args;
    const char* error_part;
  };
  const Case cases[] = {
      {"set", {{"rid", rid}, {"key", 5}, {"value", 1}}, "invalid args `key` for command `set`: expected a string"},
      {"set", {{"rid", rid}, {"key", "k"}}, "missing required key value"},
      {"get", {{"key", "k"}}, "missing required key rid"},
      {"get", {{"rid", "1"}, {"key", "k"}}, "expected a resource id"},
      {"get", {{"rid", -1}, {"key", "k"}}, "expected a resource id"},
      {"get", {{"rid", 999999}, {"key", "k"}}, "resource id 999999 is not valid"},
      {"load", {{"path", 3}}, "invalid args `path` for command `load`"},
      {"load", {{"path", "t.json"}, {"defaults", json::array()}}, "invalid args `defaults`"},
      {"load", {{"path", "t.json"}, {"autoSave", "soon"}}, "invalid args `autoSave`"},
  };
  for (const auto& c : cases) {
    auto answer = s.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_NE(answer.value.get<std::string>().find(c.error_part), std::string::npos) << answer.value;
  }
  EXPECT_EQ(s.ok("entries", {{"rid", rid}}), json::array({json::array({"k", 1})}));
  EXPECT_FALSE(fs::exists(folder.path + "/t.json"));
}

// link-out and file-link.json lead outside, dangling points to a missing target outside, and
// link-in stays inside. Only plain relative paths whose links resolve inside data are accepted.
// Empty, absolute, "..", "." and empty components, as well as a trailing slash, are refused.
TEST(Store, StorePathsStayInTheDataFolder) {
  ScratchFolder folder;
  const std::string data = folder.path + "/data";
  fs::create_directories(data);
  fs::create_directories(folder.path + "/outside");
  fs::create_symlink(folder.path + "/outside", data + "/link-out");
  fs::create_symlink(folder.path + "/outside/file.json", data + "/file-link.json");
  fs::create_symlink(folder.path + "/outside/missing", data + "/dangling");
  fs::create_directories(data + "/inner");
  fs::create_symlink(data + "/inner", data + "/link-in");
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"settings.json", true},
      {"sub/folder/s.json", true},
      {"link-in/s.json", true},  // a link that stays inside
      {"", false},
      {"/etc/passwd", false},
      {"../escape.json", false},
      {"sub/../../escape.json", false},
      {"sub/..", false},
      {"./s.json", false},
      {"sub//s.json", false},
      {"sub/", false},
      {"dangling/s.json", false},
      {"link-out/s.json", false},
      {"file-link.json", false},
  };
  for (const auto& c : cases) {
    auto resolved = shell::resolve_store_path(data, c.path);
    EXPECT_EQ(resolved.ok(), c.allowed) << "\"" << c.path << "\" " << (resolved.ok() ? *resolved : resolved.error());
  }
  // A path with an embedded NUL byte is refused.
  EXPECT_FALSE(shell::resolve_store_path(data, std::string("a\0b", 3)).ok());
  // Through the page command: refused, and nothing is written outside.
  StoreApp s(data);
  auto answer = s.call("load", {{"path", "link-out/s.json"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "store path `link-out/s.json` is not allowed: a link leads out of the data folder");
  answer = s.call("load", {{"path", "../x.json"}});
  EXPECT_EQ(answer.value, "store path `../x.json` is not allowed: it leaves the data folder (\"..\")");
  // Neither refused load wrote anything into the folder outside.
  EXPECT_TRUE(fs::is_empty(folder.path + "/outside"));
}

// An id is valid only for the web view that received it. The other window can neither use it nor
// close it, and once closed by its owner the id fails everywhere, including a second close.
TEST(Resources, IdsBelongToTheirWebViewAndGoWithItsDocument) {
  ScratchFolder folder;
  StoreApp s(folder.path);
  const json rid = s.ok("load", {{"path", "r.json"}});
  // Another web view cannot use it, nor close it.
  auto foreign = s.call("get", {{"rid", rid}, {"key", "k"}}, "tray-window");
  EXPECT_FALSE(foreign.ok);
  EXPECT_NE(foreign.value.get<std::string>().find("is not valid"), std::string::npos);
  auto closed = s.app.backend->invoke_and_wait("tray-window", "plugin:resources|close", json{{"rid", rid}});
  EXPECT_FALSE(closed.ok);
  // Closed by its own page: stale from then on.
  closed = s.app.backend->invoke_and_wait("main", "plugin:resources|close", json{{"rid", rid}});
  EXPECT_TRUE(closed.ok) << closed.value;
  EXPECT_FALSE(s.call("get", {{"rid", rid}, {"key", "k"}}).ok);
  closed = s.app.backend->invoke_and_wait("main", "plugin:resources|close", json{{"rid", rid}});
  EXPECT_FALSE(closed.ok);
  EXPECT_FALSE(s.app.backend->invoke_and_wait("main", "plugin:resources|close", json{{"rid", "x"}}).ok);

  // A new document releases the old page's ids; a fresh load works.
  const json second = s.ok("load", {{"path", "r.json"}});
  // Only the second load's id remains, because the first was closed above.
  EXPECT_EQ(shell::resources(s.app.app).size_of("main"), 1u);
  // Navigating to a new document releases every id held by "main".
  s.app.backend->page_navigated("main", "https://app.example.org/other");
  EXPECT_EQ(shell::resources(s.app.app).size_of("main"), 0u);
  EXPECT_FALSE(s.call("get", {{"rid", second}, {"key", "k"}}).ok);
  EXPECT_TRUE(s.call("load", {{"path", "r.json"}}).ok);
}

// get checks the kind given at add. The error names both kinds, e.g. "resource id 1 is a number,
// not a text" if id is 1. After release_webview the shared_ptr still held keeps the value alive,
// and a new id is larger than the released one.
TEST(Resources, AnIdOfAnotherKindIsAClearError) {
  shell::ResourceTable table;
  auto id = table.add("main", std::make_shared<int>(4), "number");
  auto wrong = table.get<std::string>("main", id, "text");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "resource id " + std::to_string(id) + " is a number, not a text");
  auto right = table.get<int>("main", id, "number");
  ASSERT_TRUE(right.ok());
  EXPECT_EQ(**right, 4);
  // A released object lives on while a holder keeps it, and its id never comes back.
  auto held = *right;
  table.release_webview("main");
  EXPECT_EQ(*held, 4);
  EXPECT_GT(table.add("main", std::make_shared<int>(5), "number"), id);
}

}  // namespace
}  // namespace services_test
