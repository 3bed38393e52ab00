// The application configuration (config/app.json) with the build settings put in place.

#include <algorithm>
#include <cctype>

#include <sodium.h>

#include "inputs.hpp"
#include "shell/context.hpp"

namespace config_gen {
namespace {

// Puts the settings in place of "{{name}}" in every text of the tree.
void substitute(Json& value, const std::map<std::string, std::string>& settings, const Node& where) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    std::string out;
    size_t pos = 0;
    while (true) {
      const size_t open = text.find("{{", pos);
      if (open == std::string::npos) break;
      const size_t close = text.find("}}", open + 2);
      if (close == std::string::npos) where.fail("unterminated \"{{\" in \"" + text + "\"");
      const std::string name = text.substr(open + 2, close - open - 2);
      const auto setting = settings.find(name);
      if (setting == settings.end()) where.fail("unknown build setting \"{{" + name + "}}\"");
      out += text.substr(pos, open - pos);
      out += setting->second;
      pos = close + 2;
    }
    out += text.substr(pos);
    value = out;
  } else if (value.is_array()) {
    size_t i = 0;
    for (Json& item : value) {
      substitute(item, settings, Node(item, where.file(), where.pointer() + "/" + std::to_string(i++)));
    }
  } else if (value.is_object()) {
    for (auto& [key, item] : value.items()) {
      substitute(item, settings, Node(item, where.file(), where.pointer() + "/" + key));
    }
  }
}

// Window settings: the configuration's key, the field of shell::WindowOptions, and its kind.
enum class Kind { Text, Number, Flag };
struct WindowKey {
  const char* key;
  const char* field;
  Kind kind;
};
constexpr WindowKey kWindowKeys[] = {
    {"label", "label", Kind::Text},          {"url", "url", Kind::Text},
    {"title", "title", Kind::Text},          {"width", "width", Kind::Number},
    {"height", "height", Kind::Number},      {"x", "x", Kind::Number},
    {"y", "y", Kind::Number},                {"center", "center", Kind::Flag},
    {"resizable", "resizable", Kind::Flag},  {"maximizable", "maximizable", Kind::Flag},
    {"minimizable", "minimizable", Kind::Flag}, {"closable", "closable", Kind::Flag},
    {"decorations", "decorations", Kind::Flag}, {"transparent", "transparent", Kind::Flag},
    {"visible", "visible", Kind::Flag},      {"focus", "focus", Kind::Flag},
    {"maximized", "maximized", Kind::Flag},  {"fullscreen", "fullscreen", Kind::Flag},
    {"alwaysOnTop", "always_on_top", Kind::Flag}, {"skipTaskbar", "skip_taskbar", Kind::Flag},
    {"shadow", "shadow", Kind::Flag},
};

WindowEntry read_window(const Node& node) {
  WindowEntry window;
  bool has_label = false;
  for (const auto& [key, value] : node.members()) {
    if (key == "create") {
      window.create = value.boolean();
      continue;
    }
    const std::string& name = key;  // clang 14 cannot capture a structured binding
    const auto* known = std::find_if(std::begin(kWindowKeys), std::end(kWindowKeys),
                                     [&name](const WindowKey& k) { return name == k.key; });
    if (known == std::end(kWindowKeys)) node.fail("unknown window setting \"" + key + "\"");
    nlohmann::json v;
    switch (known->kind) {
      case Kind::Text: v = value.string(); break;
      case Kind::Number: {
        const double n = value.number();
        if (!(n >= 0) && key != "x" && key != "y") value.fail("a size is zero or more");
        v = n;
        break;
      }
      case Kind::Flag: v = value.boolean(); break;
    }
    has_label = has_label || key == "label";
    window.settings.push_back({known->field, std::move(v)});
  }
  if (!has_label) node.fail("a window needs a \"label\"");
  return window;
}

// host, host:port, or [ipv6]:port: nothing that would change the URL around it.
void check_host_setting(const Node& where, const std::string& setting, const std::string& host) {
  std::string variable = "BRINDLEWICK_";
  for (char ch : setting) variable += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const bool bad = host.empty() || std::any_of(host.begin(), host.end(), [](unsigned char c) {
                     return !(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']');
                   });
  if (bad) where.fail("the build setting " + variable + " \"" + host + "\" is not a host name with an optional port");
}

// Base64 of a minisign public-key file: a comment line, then Base64("Ed" + key id + key).
void check_minisign_public_key(const Node& where, const std::string& encoded) {
  auto decode = [](const std::string& text) -> std::optional<std::string> {
    std::string out(text.size(), '\0');
    size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
      return std::nullopt;
    }
    out.resize(size);
    return out;
  };
  const auto file = decode(encoded);
  if (!file) where.fail("the updater public key (BRINDLEWICK_UPDATER_PUBKEY) is not Base64");
  const size_t newline = file->find('\n');
  if (!file->starts_with("untrusted comment:") || newline == std::string::npos) {
    where.fail("the updater public key (BRINDLEWICK_UPDATER_PUBKEY) is not a minisign public-key file (no comment line)");
  }
  std::string key_line = file->substr(newline + 1);
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) key_line.pop_back();
  const auto key = decode(key_line);
  if (!key || key->size() != 42 || !key->starts_with("Ed")) {
    where.fail("the updater public key (BRINDLEWICK_UPDATER_PUBKEY) does not hold a minisign Ed25519 key");
  }
}

}  // namespace

AppConfig read_app_config(const Node& original, const std::map<std::string, std::string>& settings) {
  Json substituted = original.json();
  substitute(substituted, settings, original);
  const Node root(substituted, original.file());
  root.only_keys({"productName", "version", "identifier", "schema", "mainBinaryName", "package", "build", "app",
                  "bundle", "plugins"});

  AppConfig c;
  c.product_name = root.at("productName").string();
  c.version = root.at("version").string();
  if (auto v = shell::SemVer::parse(c.version); !v) root.at("version").fail("not a semantic version: " + v.error());
  c.identifier = root.at("identifier").string();
  if (auto n = root.find("schema")) c.schema = n->nullable_string();
  if (auto n = root.find("mainBinaryName")) c.main_binary_name = n->nullable_string();

  const Node package = root.at("package");
  package.only_keys({"name", "sourcePackage", "authors", "description"});
  c.package_name = package.at("name").string();
  c.source_package = package.at("sourcePackage").string();
  c.authors = package.at("authors").string();
  c.description = package.at("description").string();

  const Node build = root.at("build");
  build.only_keys({"frontendUrl", "devUrl"});
  c.frontend_url = build.at("frontendUrl").string();
  c.dev_url = build.at("devUrl").string();
  for (const auto& [name, value] : settings) {
    if (name == "frontend_host" || name == "update_host") check_host_setting(build, name, value);
  }

  const Node app = root.at("app");
  app.only_keys({"macosPrivateApi", "withGlobalScript", "identifierAsToolkitId", "windows", "security"});
  if (auto n = app.find("macosPrivateApi")) c.macos_private_api = n->boolean();
  if (auto n = app.find("withGlobalScript")) c.with_global_script = n->boolean();
  if (auto n = app.find("identifierAsToolkitId")) c.identifier_as_toolkit_id = n->boolean();
  std::vector<std::string> labels;
  for (const Node& w : app.at("windows").array()) {
    c.windows.push_back(read_window(w));
    for (const auto& s : c.windows.back().settings) {
      if (s.field != "label") continue;
      const std::string label = s.value.get<std::string>();
      if (std::find(labels.begin(), labels.end(), label) != labels.end()) w.fail("a second window \"" + label + "\"");
      labels.push_back(label);
    }
  }

  const Node security = app.at("security");
  security.only_keys({"csp", "devCsp", "freezePrototype", "keepOwnCsp", "assetProtocol", "capabilities", "headers"});
  if (auto n = security.find("csp")) c.csp = n->nullable_string();
  if (auto n = security.find("devCsp")) c.dev_csp = n->nullable_string();
  if (auto n = security.find("freezePrototype")) c.freeze_prototype = n->boolean();
  if (auto n = security.find("keepOwnCsp")) c.keep_own_csp = n->boolean();
  if (auto n = security.find("assetProtocol")) {
    n->only_keys({"enable", "scope"});
    if (auto e = n->find("enable")) c.asset_protocol = e->boolean();
    if (auto s = n->find("scope")) c.asset_protocol_scope = s->strings();
  }
  c.capabilities = security.at("capabilities").strings();
  if (auto n = security.find("headers")) {
    for (const auto& [name, value] : n->members()) c.headers.emplace_back(name, value.string());
  }

  const Node bundle = root.at("bundle");
  bundle.only_keys({"icon"});
  c.bundle_icons = bundle.at("icon").strings();

  const Node plugins = root.at("plugins");
  for (const auto& [name, value] : plugins.members()) c.plugins.emplace_back(name, plain(value.json()));
  if (auto updater = plugins.find("updater")) {
    for (const Node& endpoint : updater->at("endpoints").array()) {
      if (!endpoint.string().starts_with("https://")) endpoint.fail("an update endpoint must use https");
    }
    const Node pubkey = updater->at("pubkey");
    check_minisign_public_key(pubkey, pubkey.string());
  }
  return c;
}

}  // namespace config_gen
