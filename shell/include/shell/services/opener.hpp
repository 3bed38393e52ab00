#pragma once
// The opener service ("opener"): URLs and files in the desktop's default handlers.
//
// Page commands:
//   open_url            {url: text, with?: text}  -> null
//       Opens `url` with the desktop's opener (xdg-open, run directly, never through a shell),
//       or with the program named by `with` (looked up on $PATH, given the URL as its one
//       argument). Allowed only when the URL matches no deny entry and an allow entry of the
//       call's scopes (the service's global scope included); entries are
//       {"url": glob, "app"?: text | true}: a glob matched against the whole URL text,
//       case-sensitive, where "*" matches any characters, "/" included. An entry without "app"
//       allows only the default handler; "app": true allows any program; a text allows that one.
//       Refused: "Not allowed to open url <url>" (+ " with <app>").
//   reveal_item_in_dir  {path: text}              -> null
//       Shows the file or folder at the absolute `path` selected in the file manager
//       (org.freedesktop.FileManager1.ShowItems on the session bus), or, when no file manager
//       answers there, opens the folder that holds it with the desktop's opener.
//
// Settings (in code): with `open_links_in_default_handler`, every page of every window gets a
// script that sends links meant for a new tab (target "_blank", or Ctrl/Shift held) with an
// http, https, mailto or tel address, and `window.open` of such an address, to `open_url`.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

struct OpenerOptions {
  bool open_links_in_default_handler = false;
  // The desktop's opener, looked up on $PATH.
  std::string default_opener = "xdg-open";
};

// One entry of the opener's scope.
struct OpenerScopeEntry {
  std::optional<std::string> url;  // absent: an entry about something else (never matches a URL)
  std::optional<std::string> app;  // the one program it allows
  bool any_app = false;            // "app": true

  static Result<OpenerScopeEntry> from_scope_entry(const nlohmann::json& entry);
};

// Whether the scope lets `url` be opened with `app` (none: the default handler).
bool opener_allows(const TypedScope<OpenerScopeEntry>& scope, std::string_view url,
                   const std::optional<std::string>& app);

class OpenerService : public Service {
 public:
  static constexpr std::string_view kName = "opener";

  explicit OpenerService(OpenerOptions options = {});

  std::string_view name() const override { return kName; }
  std::string page_script() const override;
  bool handle(App& app, Invoke& call) override;

 private:
  OpenerOptions options_;
};

// The script that sends new-tab links to "plugin:opener|open_url".
std::string_view opener_link_script();

}  // namespace shell
