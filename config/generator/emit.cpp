#include "emit.hpp"

#include <charconv>
#include <cstdio>
#include <sstream>

namespace config_gen {
namespace {

// A C++ string literal with explicit length ("..."sv / "..."s): octal escapes keep every byte.
std::string literal(std::string_view s, const char* suffix = "sv") {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"" + suffix;
}

std::string number_literal(double v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string slice(uint32_t first, size_t count) {
  return "{" + std::to_string(first) + ", " + std::to_string(count) + "}";
}

std::string node_ref(std::optional<uint32_t> n) { return n ? std::to_string(*n) : "kNoNode"; }

class Writer {
 public:
  // Strings: each list is one run of the pool.
  std::string strings(const std::vector<std::string>& list) {
    const auto first = static_cast<uint32_t>(strings_.size());
    for (const auto& s : list) strings_.push_back(literal(s));
    return slice(first, list.size());
  }

  // JSON: the node of `value`; the members of a container are one run of nodes.
  uint32_t json(const nlohmann::json& value) {
    const auto index = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
    fill(index, value, "");
    return index;
  }
  uint32_t json_list(const std::vector<nlohmann::json>& values) { return json(nlohmann::json(values)); }

  std::vector<std::string> definitions, groups, manifests, grants, allowed, denied, command_scopes, global_scopes;

  std::string pools() const {
    std::ostringstream out;
    out << array("std::string_view", "kStrings", strings_);
    out << array("JsonNode", "kJson", nodes_);
    return out.str();
  }

  static std::string array(const std::string& type, const std::string& name, const std::vector<std::string>& rows) {
    std::ostringstream out;
    out << "constexpr std::array<" << type << ", " << rows.size() << "> " << name << "{{\n";
    for (const auto& row : rows) out << "    " << row << ",\n";
    out << "}};\n\n";
    return out.str();
  }

 private:
  void fill(uint32_t index, const nlohmann::json& v, const std::string& key) {
    std::string kind = "Null", boolean = "false", integer = "0", unsigned_integer = "0", number = "0.0",
                text = "{}", members = "{0, 0}";
    switch (v.type()) {
      case nlohmann::json::value_t::boolean:
        kind = "Boolean";
        boolean = v.get<bool>() ? "true" : "false";
        break;
      case nlohmann::json::value_t::number_integer: {
        kind = "Integer";
        const int64_t i = v.get<int64_t>();
        integer = i == INT64_MIN ? "(-9223372036854775807 - 1)" : std::to_string(i);
        break;
      }
      case nlohmann::json::value_t::number_unsigned:
        kind = "Unsigned";
        unsigned_integer = std::to_string(v.get<uint64_t>()) + "u";
        break;
      case nlohmann::json::value_t::number_float:
        kind = "Float";
        number = number_literal(v.get<double>());
        break;
      case nlohmann::json::value_t::string:
        kind = "String";
        text = literal(v.get<std::string>());
        break;
      case nlohmann::json::value_t::array:
      case nlohmann::json::value_t::object: {
        kind = v.is_array() ? "Array" : "Object";
        const auto first = static_cast<uint32_t>(nodes_.size());
        nodes_.resize(nodes_.size() + v.size());
        members = slice(first, v.size());
        uint32_t i = first;
        for (auto it = v.begin(); it != v.end(); ++it, ++i) fill(i, *it, v.is_object() ? it.key() : "");
        break;
      }
      default:
        break;
    }
    nodes_[index] = "{JsonKind::" + kind + ", " + boolean + ", " + integer + ", " + unsigned_integer + ", " + number +
                    ", " + (key.empty() ? "{}" : literal(key)) + ", " + text + ", " + members + "}";
  }

  std::vector<std::string> strings_;
  std::vector<std::string> nodes_;
};

std::string bytes_array(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ostringstream out;
  out << "alignas(16) constexpr std::array<uint8_t, " << bytes.size() << "> " << name << "{{";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n    ";
    out << static_cast<unsigned>(bytes[i]) << ",";
  }
  out << "\n}};\n\n";
  return out.str();
}

std::string definition_row(Writer& w, const shell::PermissionDefinition& d) {
  std::ostringstream row;
  row << "{" << literal(d.identifier) << ", " << w.strings(d.commands_allow) << ", " << w.strings(d.commands_deny)
      << ", " << node_ref(d.scope_allow ? std::optional(w.json_list(*d.scope_allow)) : std::nullopt) << ", "
      << node_ref(d.scope_deny ? std::optional(w.json_list(*d.scope_deny)) : std::nullopt) << ", "
      << (d.description ? "true" : "false") << ", " << (d.description ? literal(*d.description) : "{}") << ", "
      << (d.platforms ? "true" : "false") << ", " << w.strings(d.platforms.value_or(std::vector<std::string>{}))
      << ", " << (d.version ? "true" : "false") << ", " << d.version.value_or(0) << "u}";
  return row.str();
}

std::string group_row(Writer& w, const shell::PermissionGroup& g) {
  return "{" + literal(g.identifier) + ", " + literal(g.description) + ", " + w.strings(g.permissions) + "}";
}

void command_table(Writer& w, const shell::CommandTable& table, std::vector<std::string>& rows) {
  for (const auto& [key, entries] : table) {
    const auto first = static_cast<uint32_t>(w.grants.size());
    for (const shell::GrantEntry& e : entries) {
      w.grants.push_back("{" + std::string(e.local ? "true" : "false") + ", " + literal(e.remote_url_pattern) + ", " +
                         w.strings(e.windows) + ", " + w.strings(e.webviews) + ", " +
                         (e.scope_id ? "true" : "false") + ", " + std::to_string(e.scope_id.value_or(0)) + "u}");
    }
    rows.push_back("{" + literal(key) + ", " + slice(first, entries.size()) + "}");
  }
}

std::string configuration_function(Writer& w, const AppConfig& a) {
  auto text = [](const std::string& s) { return literal(s, "s"); };
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::ostringstream f;
  f << "shell::Config generated_configuration() {\n";
  f << "  shell::Config c;\n";
  f << "  c.product_name = " << text(a.product_name) << ";\n";
  f << "  c.version = " << text(a.version) << ";\n";
  f << "  c.identifier = " << text(a.identifier) << ";\n";
  if (a.schema) f << "  c.schema = " << text(*a.schema) << ";\n";
  if (a.main_binary_name) f << "  c.main_binary_name = " << text(*a.main_binary_name) << ";\n";
  for (const WindowEntry& win : a.windows) {
    f << "  {\n    shell::WindowConfig w;\n    w.create = " << flag(win.create) << ";\n";
    for (const WindowSetting& s : win.settings) {
      f << "    w.options." << s.field << " = ";
      if (s.value.is_string()) f << text(s.value.get<std::string>());
      else if (s.value.is_boolean()) f << flag(s.value.get<bool>());
      else f << number_literal(s.value.get<double>());
      f << ";\n";
    }
    f << "    c.windows.push_back(std::move(w));\n  }\n";
  }
  f << "  c.app.macos_private_api = " << flag(a.macos_private_api) << ";\n";
  f << "  c.app.with_global_script = " << flag(a.with_global_script) << ";\n";
  f << "  c.app.identifier_as_toolkit_id = " << flag(a.identifier_as_toolkit_id) << ";\n";
  if (a.csp) f << "  c.security.csp = " << text(*a.csp) << ";\n";
  if (a.dev_csp) f << "  c.security.dev_csp = " << text(*a.dev_csp) << ";\n";
  f << "  c.security.freeze_prototype = " << flag(a.freeze_prototype) << ";\n";
  f << "  c.security.keep_own_csp = " << flag(a.keep_own_csp) << ";\n";
  f << "  c.security.asset_protocol = " << flag(a.asset_protocol) << ";\n";
  for (const auto& s : a.asset_protocol_scope) f << "  c.security.asset_protocol_scope.push_back(" << text(s) << ");\n";
  for (const auto& [name, value] : a.headers) {
    f << "  c.security.headers.emplace(" << text(name) << ", " << text(value) << ");\n";
  }
  f << "  c.frontend_url = " << text(a.frontend_url) << ";\n";
  f << "  c.dev_url = " << text(a.dev_url) << ";\n";
  for (const auto& s : a.capabilities) f << "  c.capabilities.push_back(" << text(s) << ");\n";
  for (const auto& s : a.bundle_icons) f << "  c.bundle_icons.push_back(" << text(s) << ");\n";
  for (const auto& [name, value] : a.plugins) {
    f << "  c.plugins.emplace(" << text(name) << ", json_value(kTables, " << w.json(value) << "));\n";
  }
  f << "  return c;\n}\n";
  return f.str();
}

}  // namespace

std::string emit_tables(const GeneratedInputs& in) {
  Writer w;
  for (const auto& [name, manifest] : *in.catalogue) {
    const auto first_def = static_cast<uint32_t>(w.definitions.size());
    for (const auto& [_, def] : manifest.permissions) w.definitions.push_back(definition_row(w, def));
    const auto first_group = static_cast<uint32_t>(w.groups.size());
    for (const auto& [_, group] : manifest.permission_sets) w.groups.push_back(group_row(w, group));
    const std::string default_group =
        manifest.default_group ? group_row(w, *manifest.default_group) : std::string("{{}, {}, {0, 0}}");
    w.manifests.push_back(
        "{" + literal(name) + ", " + (manifest.default_group ? "true" : "false") + ", " + default_group + ", " +
        slice(first_def, manifest.permissions.size()) + ", " + slice(first_group, manifest.permission_sets.size()) +
        ", " +
        node_ref(manifest.global_scope_schema ? std::optional(w.json(*manifest.global_scope_schema)) : std::nullopt) +
        "}");
  }
  command_table(w, in.resolved->allowed_commands, w.allowed);
  command_table(w, in.resolved->denied_commands, w.denied);
  for (const auto& [id, scope] : in.resolved->command_scopes) {
    w.command_scopes.push_back("{" + std::to_string(id) + "u, " + std::to_string(w.json_list(scope.allow)) + ", " +
                               std::to_string(w.json_list(scope.deny)) + "}");
  }
  for (const auto& [service, scope] : in.resolved->global_scopes) {
    w.global_scopes.push_back("{" + literal(service) + ", " + std::to_string(w.json_list(scope.allow)) + ", " +
                              std::to_string(w.json_list(scope.deny)) + "}");
  }
  const std::string configuration = configuration_function(w, *in.app);
  const AppConfig& a = *in.app;

  std::ostringstream out;
  out << "// Generated at build time from config/ by the configuration generator; edit those files instead.\n\n"
         "#include <array>\n#include <string>\n#include <string_view>\n\n#include \"tables.hpp\"\n\n"
         "namespace brindlewick::config::tables {\nnamespace {\n\n"
         "using namespace std::string_view_literals;\nusing namespace std::string_literals;\n\n";
  out << w.pools();
  out << Writer::array("DefinitionRow", "kDefinitions", w.definitions);
  out << Writer::array("GroupRow", "kGroups", w.groups);
  out << Writer::array("ManifestRow", "kManifests", w.manifests);
  out << Writer::array("GrantRow", "kGrants", w.grants);
  out << Writer::array("CommandRow", "kAllowedCommands", w.allowed);
  out << Writer::array("CommandRow", "kDeniedCommands", w.denied);
  out << Writer::array("CommandScopeRow", "kCommandScopes", w.command_scopes);
  out << Writer::array("GlobalScopeRow", "kGlobalScopes", w.global_scopes);
  out << bytes_array("kWindowIconRgba", in.window_icon->rgba);
  out << bytes_array("kTrayIconPng", *in.tray_icon_png);
  out << "constexpr Tables kTables{\n"
         "    kStrings, kJson, kDefinitions, kGroups, kManifests, kGrants, kAllowedCommands, kDeniedCommands,\n"
         "    kCommandScopes, kGlobalScopes, "
      << (in.resolved->has_app_manifest ? "true" : "false") << ",\n    {" << literal(a.package_name) << ", "
      << literal(a.version) << ", " << literal(a.authors) << ", " << literal(a.description) << ", "
      << literal(a.source_package) << "},\n    {" << in.window_icon->width << ", " << in.window_icon->height
      << ", kWindowIconRgba},\n    kTrayIconPng,\n};\n\n}  // namespace\n\n"
         "const Tables& generated_tables() { return kTables; }\n\n";
  out << configuration;
  out << "\n}  // namespace brindlewick::config::tables\n";
  return out.str();
}

}  // namespace config_gen
