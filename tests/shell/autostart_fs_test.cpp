// The login-item and file-system services.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "service_fixture.hpp"
#include "shell/services/autostart.hpp"
#include "shell/services/fs.hpp"
#include "shell/spawn.hpp"

namespace shell {
namespace {

using testing::RunningApp;
using testing::ScratchHome;
using testing::service_context;

TEST(AutostartService, EnableWritesAnEntryThatStartsTheOwnExecutableWithTheFlags) {
  ScratchHome home;
  Builder builder;
  // The options hold the flags that follow the executable on the Exec line; the second member is
  // left empty.
  builder.service(std::make_unique<AutostartService>(AutostartOptions{{"--flag1", "--flag2"}, std::nullopt}));
  RunningApp app(std::move(builder),
                 service_context({"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"}));
  // The entry name comes from the program's name, "Example", under the scratch home's autostart
  // folder.
  auto entry = home.root / "config" / "autostart" / "Example.desktop";
  auto call = [&](const char* command) {
    return app.backend->invoke_and_wait("main", std::string("plugin:autostart|") + command, nlohmann::json::object());
  };
  EXPECT_EQ(call("is_enabled").value, false);
  // Disabling with no entry present is not an error.
  EXPECT_TRUE(call("disable").ok);  // nothing to remove
  auto enabled = call("enable");
  ASSERT_TRUE(enabled.ok) << enabled.value;
  std::string text = ScratchHome::read(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Example\n"), std::string::npos);
  // Exec is the executable quoted by exec_argument, then each flag after a single space.
  EXPECT_NE(text.find("\nExec=" + *autostart::exec_argument(*own_executable()) + " --flag1 --flag2\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(call("is_enabled").value, true);
  // Switched off by the desktop's settings.
  ScratchHome::write(entry, text + "Hidden=true\n");
  EXPECT_EQ(call("is_enabled").value, false);
  EXPECT_TRUE(call("disable").ok);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(call("is_enabled").value, false);
}

TEST(AutostartService, ExecArgumentsAreQuotedAsDesktopEntriesWant) {
  // Each row pairs a raw path with its Exec form: plain paths stay bare, a space brings double
  // quotes, `$`, `"` and `\` inside quotes get a backslash that is itself doubled, `%` becomes
  // `%%` without quotes, an empty path becomes `""`, and a newline has no form at all (nullopt).
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/usr/bin/brindlewick", "/usr/bin/brindlewick"},
      {"/opt/My App/run", "\"/opt/My App/run\""},
      {"/opt/a$b", "\"/opt/a\\\\$b\""},  // `\$` inside quotes, its backslash escaped again
      {"/opt/\"q\"", "\"/opt/\\\\\"q\\\\\"\""},
      {"/opt/100%", "/opt/100%%"},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"", "\"\""},
      {"/opt/new\nline", std::nullopt},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(autostart::exec_argument(argument), quoted) << argument;
  // Only the [Desktop Entry] group counts; Hidden=true under another group leaves the entry
  // enabled.
  EXPECT_TRUE(autostart::entry_enabled("[Desktop Entry]\nExec=x\n[Other]\nHidden=true\n"));
  EXPECT_FALSE(autostart::entry_enabled("[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n"));
}

// The scope allows one pattern: any single name directly inside the user's download folder.
TypedScope<FsScopeEntry> download_scope() {
  TypedScope<FsScopeEntry> scope;
  scope.allow.push_back({"$DOWNLOAD/*"});
  return scope;
}

TEST(FsScope, GlobRules) {
  // Worked rules: `*` stays within one path part and skips names starting with a dot, letters
  // match regardless of case, `**` crosses slashes, and `?` takes one character but not a leading
  // dot.
  EXPECT_TRUE(fs_scope::glob_match("/*", "/a.txt"));
  EXPECT_FALSE(fs_scope::glob_match("/*", "/sub/a.txt"));
  EXPECT_FALSE(fs_scope::glob_match("/*", "/.hidden"));
  EXPECT_TRUE(fs_scope::glob_match("/*.TXT", "/a.txt"));
  EXPECT_TRUE(fs_scope::glob_match("/**", "/sub/a.txt"));
  EXPECT_TRUE(fs_scope::glob_match("/?.txt", "/a.txt"));
  EXPECT_FALSE(fs_scope::glob_match("/?txt", "/.txt"));
  // normalize drops `.` and empty parts, folds `..` into its parent, drops a trailing slash, and
  // stops `..` at the root.
  EXPECT_EQ(fs_scope::normalize("/a/./b/../c//d/"), "/a/c/d");
  EXPECT_EQ(fs_scope::normalize("/../.."), "/");
}

// Each row: a path (relative to the scratch home), and whether it is written.
TEST(FsScope, WritesOnlyDirectlyIntoDownloads) {
  ScratchHome home;
  const auto dl = home.downloads();
  std::filesystem::create_directories(dl / "sub");
  // A capitalised sibling folder, so case-insensitive matching must not let another folder in.
  std::filesystem::create_directories(home.root / "DOWNLOADS");
  ScratchHome::write(home.root / "outside.txt", "old");
  // link-out leads to a file outside, link-in to a file inside, and dir-out to the home root, a
  // folder outside.
  std::filesystem::create_symlink(home.root / "outside.txt", dl / "link-out");
  ScratchHome::write(dl / "inside.txt", "old");
  std::filesystem::create_symlink(dl / "inside.txt", dl / "link-in");
  std::filesystem::create_symlink(home.root, dl / "dir-out");

  struct Case {
    const char* name;
    std::string path;
    bool written;
    // For link-in this is the link's target, inside.txt, not the link.
    std::filesystem::path lands;  // where the text ends up when written
  };
  const std::string d = dl.string();
  // The text written is the row's name, so each landed file shows which row wrote it.
  const Case cases[] = {
      {"a plain file", d + "/notes.txt", true, dl / "notes.txt"},
      {"a file replaced", d + "/inside.txt", true, dl / "inside.txt"},
      {"a capital extension", d + "/NOTES.TXT", true, dl / "NOTES.TXT"},
      {"a literal %2e%2e name", d + "/%2e%2e", true, dl / "%2e%2e"},
      {"a link to a file inside", d + "/link-in", true, dl / "inside.txt"},
      {"..", d + "/../escaped.txt", false, {}},
      {".. inside the name", d + "/sub/../../escaped.txt", false, {}},
      {"%2e%2e as a folder", d + "/%2e%2e/escaped.txt", false, {}},
      {"a subfolder", d + "/sub/a.txt", false, {}},
      {"a dotfile", d + "/.bashrc", false, {}},
      {"DOWNLOADS in capitals, another folder here", home.root.string() + "/DOWNLOADS/a.txt", false, {}},
      {"a link pointing out", d + "/link-out", false, {}},
      {"a folder link pointing out", d + "/dir-out/escaped.txt", false, {}},
      {"a path outside", home.root.string() + "/outside.txt", false, {}},
      {"the folder itself", d, false, {}},
      {"the folder with a slash", d + "/", false, {}},
      {"a relative path", "notes.txt", false, {}},
  };
  auto scope = download_scope();
  for (const auto& c : cases) {
    // Every refusal, whatever its cause, reads "forbidden path: " followed by the path exactly as
    // passed.
    auto written = fs_scope::write_text_file(scope, c.path, c.name, "org.example.shelltest");
    EXPECT_EQ(written.ok(), c.written) << c.name << ": " << (written.ok() ? "written" : written.error());
    if (c.written) {
      EXPECT_EQ(ScratchHome::read(c.lands), c.name) << c.name;
    } else {
      EXPECT_EQ(written.error(), "forbidden path: " + c.path) << c.name;
    }
  }
  // After all rows: the outside file is unchanged, link-out is still a link, and no file was
  // created outside the folder.
  EXPECT_EQ(ScratchHome::read(home.root / "outside.txt"), "old");
  EXPECT_TRUE(std::filesystem::is_symlink(dl / "link-out"));
  EXPECT_FALSE(std::filesystem::exists(home.root / "escaped.txt"));
  EXPECT_FALSE(std::filesystem::exists(home.root / "DOWNLOADS" / "a.txt"));
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dl)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

// Links swapped in after the check, before the write: each row changes the disk in that window.
TEST(FsScope, LinksSwappedInAfterTheCheckLeadNowhereElse) {
  struct Case {
    const char* name;
    // swap is handed to write_text_file as its last argument and changes the disk between the
    // scope check and the write.
    void (*swap)(const std::filesystem::path& home);
    bool written;
  };
  const Case cases[] = {
      {"a link at the file's name pointing out",
       [](const std::filesystem::path& home) {
         // A link put at the target's own name: the write still succeeds, but leaves a regular
         // file in its place, and the outside file keeps "old".
         std::filesystem::create_symlink(home / "outside.txt", home / "Downloads" / "target.txt");
       },
       true},
      {"the Downloads folder replaced by a link to another folder",
       [](const std::filesystem::path& home) {
         // Replacing the folder itself with a link to elsewhere makes the write fail as a
         // forbidden path, and nothing lands in elsewhere.
         std::filesystem::rename(home / "Downloads", home / "Downloads.real");
         std::filesystem::create_symlink(home / "elsewhere", home / "Downloads");
       },
       false},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh home, since the swaps change the tree.
    ScratchHome home;
    std::filesystem::create_directories(home.root / "elsewhere");
    ScratchHome::write(home.root / "outside.txt", "old");
    const auto target = home.downloads() / "target.txt";
    auto written = fs_scope::write_text_file(download_scope(), target.string(), "new", "id",
                                             [&] { c.swap(home.root); });
    EXPECT_EQ(written.ok(), c.written) << c.name << ": " << (written.ok() ? "" : written.error());
    if (!written.ok()) {
      EXPECT_EQ(written.error(), "forbidden path: " + target.string()) << c.name;
    }
    EXPECT_EQ(ScratchHome::read(home.root / "outside.txt"), "old") << c.name;
    EXPECT_FALSE(std::filesystem::exists(home.root / "elsewhere" / "target.txt")) << c.name;
    if (c.written) {
      EXPECT_FALSE(std::filesystem::is_symlink(target)) << c.name;
      EXPECT_EQ(ScratchHome::read(target), "new") << c.name;
    }
  }
}

TEST(FsScope, DownloadsFromUserDirsAndAMissingFolder) {
  ScratchHome home;
  std::filesystem::create_directories(home.root / "Herunterladen");
  // user-dirs.dirs moves the download folder to $HOME/Herunterladen, with $HOME expanded.
  ScratchHome::write(home.root / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n");
  auto scope = download_scope();
  EXPECT_TRUE(fs_scope::write_text_file(scope, (home.root / "Herunterladen" / "a.txt").string(), "x", "id").ok());
  // The default Downloads folder is now outside the scope.
  EXPECT_FALSE(fs_scope::write_text_file(scope, (home.downloads() / "a.txt").string(), "x", "id").ok());
  std::filesystem::remove_all(home.root / "Herunterladen");
  // With the folder gone the path is still in scope, so the failure comes from the write itself,
  // carrying the system's error text rather than "forbidden path".
  auto missing = fs_scope::write_text_file(scope, (home.root / "Herunterladen" / "a.txt").string(), "x", "id");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to write " + (home.root / "Herunterladen" / "a.txt").string() +
                                 ": No such file or directory");
}

TEST(FsService, WriteTextFileFromThePage) {
  ScratchHome home;
  Builder builder;
  builder.service(std::make_unique<FsService>());
  RunningApp app(std::move(builder), service_context({"plugin:fs|write_text_file"}));
  const std::string target = (home.downloads() / "from-page.txt").string();
  auto answer = app.backend->invoke_and_wait("main", "plugin:fs|write_text_file",
                                             nlohmann::json{{"path", target}, {"contents", "héllo\n"}});
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(ScratchHome::read(target), "héllo\n");
  answer = app.backend->invoke_and_wait("main", "plugin:fs|write_text_file",
                                        nlohmann::json{{"path", "/etc/x"}, {"contents", "x"}});
  EXPECT_EQ(answer.value, "forbidden path: /etc/x");
  // A missing contents key is an argument error, and the earlier file stays as it was.
  answer = app.backend->invoke_and_wait("main", "plugin:fs|write_text_file", nlohmann::json{{"path", target}});
  EXPECT_EQ(answer.value,
            "invalid args `contents` for command `write_text_file`: command write_text_file missing required key contents");
  EXPECT_EQ(ScratchHome::read(target), "héllo\n");
}

}  // namespace
}  // namespace shell
