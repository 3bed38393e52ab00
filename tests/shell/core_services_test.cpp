// The web-view, app, path and positioner services' page commands, on the headless backend.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "core_app.hpp"
#include "shell/install.hpp"
#include "shell/services/path.hpp"
#include "shell/services/positioner.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::core_builder;
using testing::core_context;
using testing::RunningApp;

// The positioner's commands are among the core grants, so its page calls pass the ACL.
Builder with_positioner() {
  Builder builder = core_builder();
  builder.service(make_positioner_service());
  return builder;
}

struct CoreApp : RunningApp {
  explicit CoreApp(Builder builder = with_positioner()) : RunningApp(std::move(builder), core_context()) {}
  // Prefixes "plugin:" and calls from main's page unless another label is given.
  headless::Answer call(const std::string& command, json args = json::object(), const std::string& from = "main") {
    return backend->invoke_and_wait(from, "plugin:" + command, std::move(args));
  }
};

TEST(WebviewService, ChildWebViewsByLabel) {
  CoreApp app;
  auto created = app.call("webview|create_webview",
                          {{"label", "side"}, {"url", "/side"}, {"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}});
  ASSERT_TRUE(created.ok) << created.value;
  auto main = app.backend->window("main");
  ASSERT_EQ(main->webviews.size(), 1u);
  // The relative url is resolved against the app origin.
  EXPECT_EQ(main->webview_urls[0], "https://app.example.org/side");
  EXPECT_EQ(app.call("webview|get_all_webviews").value,
            json::array({{{"label", "main"}, {"windowLabel", "main"}},
                         {{"label", "side"}, {"windowLabel", "main"}},
                         {{"label", "tray-window"}, {"windowLabel", "tray-window"}}}));
  EXPECT_EQ(app.call("webview|webview_position", {{"label", "side"}}).value, (json{{"x", 10}, {"y", 20}}));
  EXPECT_EQ(app.call("webview|webview_size", {{"label", "side"}}).value, (json{{"width", 300}, {"height", 200}}));
  // The calling page's own web view fills its window.
  EXPECT_EQ(app.call("webview|webview_size").value, (json{{"width", 1000}, {"height", 700}}));
  EXPECT_EQ(app.call("webview|webview_position").value, (json{{"x", 0}, {"y", 0}}));

  struct Refused {
    const char* command;
    json args;
    const char* error;
  };
  // Labels clash across windows and web views in both directions, and the inspector stays off
  // until the backend enables it.
  const Refused refused[] = {
      {"webview|create_webview", {{"label", "side"}}, "a window or web view with label `side` already exists"},
      {"webview|create_webview", {{"label", "tray-window"}}, "a window or web view with label `tray-window` already exists"},
      {"webview|create_webview", {{"label", "x"}, {"windowLabel", "nope"}}, "window not found: nope"},
      {"webview|create_webview", {{"label", "x"}, {"width", -1}},
       "invalid args `width` for command `create_webview`: out of range (logical pixels)"},
      {"webview|create_webview", json::object(),
       "invalid args `label` for command `create_webview`: command create_webview missing required key label"},
      {"webview|webview_size", {{"label", "nope"}}, "webview not found: nope"},
      {"window|create", {{"options", {{"label", "side"}}}}, "a window or web view with label `side` already exists"},
      {"webview|internal_toggle_devtools", json::object(), "the web inspector is off in this build"},
  };
  for (const auto& r : refused) {
    auto answer = app.call(r.command, r.args);
    EXPECT_FALSE(answer.ok) << r.command << " " << r.args;
    EXPECT_EQ(answer.value, r.error) << r.command << " " << r.args;
  }
  app.backend->set_devtools_enabled(true);
  EXPECT_TRUE(app.call("webview|internal_toggle_devtools").ok);
  // The first toggle opens the inspector for the calling web view, the second closes it.
  EXPECT_EQ(app.backend->window("main")->devtools_open, std::vector<std::string>{"main"});
  EXPECT_TRUE(app.call("webview|internal_toggle_devtools").ok);
  EXPECT_TRUE(app.backend->window("main")->devtools_open.empty());
}

TEST(WebviewService, ChildWebViewPagesHaveTheirWindowsGrantAndEvents) {
  CoreApp app;
  ASSERT_TRUE(app.call("webview|create_webview", {{"label", "side"}, {"url", "/side"}}).ok);
  auto from_side = [&](const std::string& command, json args) {
    return app.backend->invoke_from_webview("main", "side", "plugin:" + command, std::move(args),
                                            "https://app.example.org/side");
  };
  // No grant names a web view: the window's decides.
  auto size = from_side("window|inner_size", json::object());
  EXPECT_TRUE(size.ok) << size.value;
  EXPECT_EQ(size.value, (json{{"width", 1000}, {"height", 700}}));
  // A child web view given no size is 800 x 600.
  EXPECT_EQ(from_side("webview|webview_size", json::object()).value, (json{{"width", 800}, {"height", 600}}));
  // The child listens with handler id 9, which the delivered event carries back.
  ASSERT_TRUE(from_side("event|listen", {{"event", "window://moved"}, {"handler", 9}}).ok);
  // Window events reach the child's page; the window's own page does not hear the child's.
  app.backend->send_window_event("main", WindowEvent::moved({1, 2}));
  app.backend->sync();
  auto heard = app.backend->events("side", "window://moved");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].id, 9u);
  EXPECT_TRUE(app.backend->events("main", "window://moved").empty());
  // A page of another origin in the child web view gets no shell service.
  auto remote = app.backend->invoke_from_webview("main", "side", "plugin:window|inner_size", json::object(),
                                                 "https://evil.example/");
  EXPECT_EQ(remote.value, "Command plugin:window|inner_size not allowed by ACL");
}

// A page that emits without waiting for the answers hears its events in the order it emitted
// them, on its own page and on the other window's, although emissions run on runtime workers.
TEST(EventService, APagesEmissionsArriveInTheOrderItMadeThem) {
  CoreApp app;
  app.backend->listen("main", "step", 1);
  app.backend->listen("tray-window", "step", 2);
  constexpr int kEmits = 2000;
  std::vector<std::future<headless::Answer>> answers;
  for (int i = 0; i < kEmits; ++i) {
    // Each emit is sent without waiting; the futures are gathered first and awaited afterwards.
    answers.push_back(app.backend->invoke("main", "plugin:event|emit", json{{"event", "step"}, {"payload", i}}));
  }
  for (auto& answer : answers) {
    // Each answer must arrive within 60 seconds, and then sync() lets the deliveries finish before
    // they are counted.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto got = answer.get();
    ASSERT_TRUE(got.ok) << got.value;
  }
  app.backend->sync();
  for (const char* label : {"main", "tray-window"}) {
    auto heard = app.backend->events(label, "step");
    ASSERT_EQ(heard.size(), static_cast<size_t>(kEmits)) << label;
    // Payloads arrive serialised as JSON text, so the number i compares against its decimal
    // string.
    for (int i = 0; i < kEmits; ++i) ASSERT_EQ(heard[i].payload, std::to_string(i)) << label;
  }
}

TEST(AppService, WhatTheProgramIs) {
  struct Case {
    const char* command;
    json args;
    bool ok;
    json expected;
  };
  // bundle_type answers null in the test run; default_window_icon is absent from core_commands(),
  // so the ACL refuses it.
  const Case cases[] = {
      {"name", json::object(), true, "Example"},
      {"version", json::object(), true, "1.0.0"},
      {"identifier", json::object(), true, "org.example.shelltest"},
      {"toolkit_version", json::object(), true, kShellVersion},
      {"supports_multiple_windows", json::object(), true, true},
      {"bundle_type", json::object(), true, nullptr},
      {"register_listener", {{"event", "exit-requested"}, {"handler", 7}}, true, nullptr},
      {"remove_listener", {{"event", "exit-requested"}, {"handler", 7}}, true, nullptr},
      {"register_listener", {{"event", "back-button"}, {"handler", 7}}, false,
       "invalid args `event` for command `register_listener`: unknown run event `back-button` (known: exit-requested)"},
      {"register_listener", {{"event", "exit-requested"}, {"handler", -1}}, false,
       "invalid args `handler` for command `register_listener`: expected a non-negative integer"},
      {"default_window_icon", json::object(), false, "Command plugin:app|default_window_icon not allowed by ACL"},
  };
  CoreApp app;
  for (const auto& c : cases) {
    auto answer = app.call(std::string("app|") + c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.command;
    EXPECT_EQ(answer.value, c.expected) << c.command;
  }
}

TEST(AppService, RunEventReachesRegisteredPages) {
  CoreApp app;
  ASSERT_TRUE(app.call("app|register_listener", {{"event", "exit-requested"}, {"handler", 3}}).ok);
  // The backend pointer is copied before stop(), so the delivered events can still be read
  // afterwards.
  auto backend = app.backend;
  (void)app.stop();
  auto heard = backend->events("main", "app://exit-requested");
  ASSERT_EQ(heard.size(), 1u);
  // The exit-requested event reaches listener 3 with exit code 0.
  EXPECT_EQ(heard[0].payload, "{\"code\":0}");
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the six Xs and creates the folder; the destructor removes it with all its
    // contents.
    char pattern[] = "/tmp/core-services-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(BundleType, DebThenInstallTreeThenNone) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() + "/tree/bin");
  fs::create_directories(dir.path() + "/tree/share/prog");
  fs::create_directories(dir.path() + "/build/share/prog");
  fs::create_directories(dir.path() + "/dpkg");
  // A build tree has the share folder too, but its executables lie outside bin/.
  for (const char* exe : {"/tree/bin/prog", "/build/src/prog"}) {
    fs::create_directories(fs::path(dir.path() + exe).parent_path());
    std::ofstream(dir.path() + exe) << "x";
  }
  const std::string tree_exe = dir.path() + "/tree/bin/prog";
  InstallSettings settings{std::nullopt, "prog", "prog", tree_exe};
  // The executable sits under bin/ next to share/prog, but no package list names it: "app".
  EXPECT_EQ(bundle_type(settings, dir.path() + "/dpkg"), "app");
  // A package list under the dpkg folder that names the executable turns the answer to "deb".
  std::ofstream(dir.path() + "/dpkg/prog.list") << "/.\n/usr\n" << tree_exe << "\n";
  EXPECT_EQ(bundle_type(settings, dir.path() + "/dpkg"), "deb");
  // A build tree has share/prog too, but an executable outside bin/ gives no bundle type, and so
  // does a missing file.
  settings.executable = dir.path() + "/build/src/prog";
  EXPECT_EQ(bundle_type(settings, dir.path() + "/dpkg"), std::nullopt);
  settings.executable = dir.path() + "/missing";
  EXPECT_EQ(bundle_type(settings, dir.path() + "/dpkg"), std::nullopt);
}

TEST(PathService, PureOperationsOnText) {
  struct Case {
    const char* command;
    json args;
    json expected;
  };
  const Case cases[] = {
      {"normalize", {{"path", "/a//b/./c/../d/"}}, "/a/b/d/"},
      {"normalize", {{"path", "../a/../../b"}}, "../../b"},
      {"normalize", {{"path", "/../x"}}, "/x"},
      {"normalize", {{"path", ""}}, "."},
      {"join", {{"paths", {"/a", "b/", "../c", ""}}}, "/a/c"},
      {"join", {{"paths", json::array()}}, "."},
      {"resolve", {{"paths", {"/a/b", "../c", "/x", "y"}}}, "/x/y"},
      {"resolve", {{"paths", {"/a/b/", "c/"}}}, "/a/b/c"},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"dirname", {{"path", "file"}}, "."},
      {"dirname", {{"path", "/"}}, "/"},
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", ".txt"}, {"ext", ".txt"}}, ".txt"},
      {"extname", {{"path", "index.html"}}, ".html"},
      {"extname", {{"path", "a.tar.gz"}}, ".gz"},
      {"extname", {{"path", ".bashrc"}}, ""},
      {"extname", {{"path", "dir.d/file"}}, ""},
      {"extname", {{"path", "a."}}, "."},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x/y"}}, false},
      {"is_absolute", {{"path", ""}}, false},
  };
  CoreApp app;
  for (const auto& c : cases) {
    auto answer = app.call(std::string("path|") + c.command, c.args);
    EXPECT_TRUE(answer.ok) << c.command << " " << c.args << ": " << answer.value;
    EXPECT_EQ(answer.value, c.expected) << c.command << " " << c.args;
  }
  // An element that is not a string is reported by its type and value.
  auto bad = app.call("path|join", {{"paths", {"a", 1}}});
  EXPECT_EQ(bad.value, "invalid args `paths` for command `join`: invalid type: integer `1`, expected a string");
  bad = app.call("path|dirname", json::object());
  EXPECT_EQ(bad.value, "invalid args `path` for command `dirname`: command dirname missing required key path");
}

class ScopedEnv {
 public:
  // Saves the variable's old value, then sets the new one; the destructor restores it, or unsets
  // it if there was none. name is kept as a pointer, so it must outlive the object; string
  // literals are passed here.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PathService, BaseDirectoriesFromTheXdgFolders) {
  TempDir dir;
  const std::string home = dir.path() + "/home";
  std::filesystem::create_directories(home + "/config");
  std::ofstream(home + "/config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  // The array's elements are destroyed in reverse order at the end of the test, restoring each
  // variable.
  ScopedEnv env[] = {{"HOME", home},
                     {"XDG_CONFIG_HOME", home + "/config"},
                     {"XDG_DATA_HOME", home + "/data"},
                     {"XDG_CACHE_HOME", home + "/cache"},
                     {"XDG_STATE_HOME", home + "/state"},
                     {"XDG_RUNTIME_DIR", dir.path() + "/run"},
                     {"TMPDIR", dir.path() + "/tmp"}};
  struct Case {
    const char* directory;
    json expected;
  };
  const Case cases[] = {
      {"download", home + "/Fetched"},     {"Download", home + "/Fetched"},    {"desktop", home + "/Desktop"},
      {"document", home + "/Documents"},   {"audio", home + "/Music"},         {"picture", home + "/Pictures"},
      {"video", home + "/Videos"},         {"public", home + "/Public"},       {"template", home + "/Templates"},
      {"home", home},                      {"config", home + "/config"},       {"data", home + "/data"},
      {"localData", home + "/data"},       {"cache", home + "/cache"},         {"font", home + "/data/fonts"},
      {"executable", home + "/.local/bin"}, {"runtime", dir.path() + "/run"},  {"temp", dir.path() + "/tmp"},
      {"appConfig", home + "/config/org.example.shelltest"},
      {"appData", home + "/data/org.example.shelltest"},
      {"appLocalData", home + "/data/org.example.shelltest"},
      {"appCache", home + "/cache/org.example.shelltest"},
      {"appLog", home + "/state/org.example.shelltest/logs"},
  };
  Builder builder = with_positioner();
  // The managed install settings give the resource folder, their first member.
  builder.manage(std::make_shared<InstallSettings>(InstallSettings{"/opt/prog/share/prog", "", "", ""}));
  CoreApp app(std::move(builder));
  for (const auto& c : cases) {
    auto answer = app.call("path|resolve_directory", {{"directory", c.directory}});
    EXPECT_TRUE(answer.ok) << c.directory << ": " << answer.value;
    EXPECT_EQ(answer.value, c.expected) << c.directory;
  }
  EXPECT_EQ(app.call("path|resolve_directory", {{"directory", "resource"}}).value, "/opt/prog/share/prog");
  // The relative path is joined to the folder and normalized, so a/../b.txt gives b.txt; an
  // absolute path is refused.
  EXPECT_EQ(app.call("path|resolve_directory", {{"directory", "download"}, {"path", "a/../b.txt"}}).value,
            home + "/Fetched/b.txt");
  EXPECT_EQ(app.call("path|resolve_directory", {{"directory", "download"}, {"path", "/etc"}}).value,
            "invalid args `path` for command `resolve_directory`: expected a relative path");
  EXPECT_EQ(app.call("path|resolve_directory", {{"directory", "music"}}).value, "unknown base directory `music`");
  // This overrides the scoped value only for the rest of the test; the ScopedEnv destructor still
  // restores the earlier value.
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(app.call("path|resolve_directory", {{"directory", "runtime"}}).value,
            "the user's runtime folder is not set (XDG_RUNTIME_DIR)");
}

// Nothing here supplies a resource folder, so the command fails with this message.
TEST(PathService, NoResourceFolderIsAnError) {
  CoreApp app;
  auto answer = app.call("path|resolve_directory", {{"directory", "resource"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "the program's resource folder was not found");
}

TEST(Positioner, MoveWindowToEveryPlace) {
  CoreApp app;
  // A monitor right of the primary, with a panel at its top; main (1000 x 700) stands on it.
  app.backend->set_monitors({Monitor{"A", {1920, 1080}, {0, 0}, {{0, 0}, {1920, 1080}}, 1.0},
                             Monitor{"B", {1600, 900}, {1920, 0}, {{1920, 40}, {1600, 860}}, 1.0}},
                            0);
  // main, 1000 x 700, is placed on B.
  ASSERT_TRUE(app.window("main").set_position({2000, 100}).ok());
  app.backend->sync();
  struct Case {
    const char* position;
    PhysicalPosition expected;
  };
  // Worked on B's work area: right x = 1920 + 1600 - 1000 = 2520, bottom y = 40 + 860 - 700 = 200,
  // center x = 1920 + 300 = 2220, center y = 40 + 80 = 120.
  const Case monitor_cases[] = {
      {"TopLeft", {1920, 40}},      {"TopRight", {2520, 40}},      {"BottomLeft", {1920, 200}},
      {"BottomRight", {2520, 200}}, {"TopCenter", {2220, 40}},     {"BottomCenter", {2220, 200}},
      {"LeftCenter", {1920, 120}},  {"RightCenter", {2520, 120}},  {"Center", {2220, 120}},
  };
  for (const auto& c : monitor_cases) {
    auto answer = app.call("positioner|move_window", {{"position", c.position}});
    ASSERT_TRUE(answer.ok) << c.position << ": " << answer.value;
    app.backend->sync();
    EXPECT_EQ(app.backend->window("main")->position, c.expected) << c.position;
  }
  // Tray positions fail until set_tray_icon_state has stored the icon.
  auto refused = app.call("positioner|move_window", {{"position", "TrayCenter"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Tray position not set");
  refused = app.call("positioner|move_window", {{"position", "Middle"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with("invalid args `position` for command `move_window`: expected one of"));

  // The icon at (3000, 0), 24 x 24, in the top panel of B.
  ASSERT_TRUE(app.call("positioner|set_tray_icon_state",
                       {{"position", {{"x", 3000}, {"y", 0}}}, {"size", {{"width", 24}, {"height", 24}}}})
                  .ok);
  // Worked from the icon at (3000, 0), 24 x 24: left rows keep x = 3000, right rows take 3000 + 24
  // - 1000 = 2024, center rows take 3000 + 12 - 500 = 2512; bottom rows sit at y = 24, under the
  // icon, TrayLeft and TrayRight at 0 - 700 = -700, and TrayCenter at y = 0.
  const Case tray_cases[] = {
      {"TrayLeft", {3000, -700}},       {"TrayBottomLeft", {3000, 24}},
      {"TrayRight", {2024, -700}},      {"TrayBottomRight", {2024, 24}},
      {"TrayCenter", {2512, 0}},        {"TrayBottomCenter", {2512, 24}},
  };
  for (const auto& c : tray_cases) {
    ASSERT_TRUE(app.call("positioner|move_window", {{"position", c.position}}).ok) << c.position;
    app.backend->sync();
    EXPECT_EQ(app.backend->window("main")->position, c.expected) << c.position;
  }
  // The constrained form keeps the window inside its monitor's work area.
  const Case constrained[] = {{"TrayLeft", {2520, 40}}, {"TrayBottomCenter", {2512, 40}}, {"TopLeft", {1920, 40}}};
  for (const auto& c : constrained) {
    ASSERT_TRUE(app.call("positioner|move_window_constrained", {{"position", c.position}}).ok) << c.position;
    app.backend->sync();
    EXPECT_EQ(app.backend->window("main")->position, c.expected) << c.position;
    // Each move lands on B again, so the next one measures the same monitor.
  }
}

}  // namespace
}  // namespace shell
