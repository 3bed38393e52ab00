// The configuration generator: reads config/ (application configuration, capabilities,
// permission manifests, icons), resolves the capabilities against the catalogue and writes the
// constant C++ tables that the program is built with. Any problem stops the build with a message
// that names the file and the problem.
//
//   config_gen --source-dir DIR --app FILE --capability FILE... --manifest FILE...
//              --window-icon FILE --tray-icon FILE --setting NAME=VALUE... --project-version V
//              --output FILE

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sodium.h>

#include "emit.hpp"
#include "images.hpp"
#include "inputs.hpp"

namespace fs = std::filesystem;

namespace {

struct Arguments {
  fs::path source_dir, app, window_icon, tray_icon, output;
  std::vector<fs::path> capabilities, manifests;
  std::map<std::string, std::string> settings;
  std::string project_version;
};

Arguments parse_arguments(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("missing value after " + flag);
    const std::string value = argv[++i];
    if (flag == "--source-dir") a.source_dir = value;
    else if (flag == "--app") a.app = value;
    else if (flag == "--capability") a.capabilities.emplace_back(value);
    else if (flag == "--manifest") a.manifests.emplace_back(value);
    else if (flag == "--window-icon") a.window_icon = value;
    else if (flag == "--tray-icon") a.tray_icon = value;
    else if (flag == "--output") a.output = value;
    else if (flag == "--project-version") a.project_version = value;
    else if (flag == "--setting") {
      const size_t eq = value.find('=');
      if (eq == std::string::npos) throw std::runtime_error("--setting expects NAME=VALUE, got " + value);
      a.settings[value.substr(0, eq)] = value.substr(eq + 1);
    } else {
      throw std::runtime_error("unknown argument " + flag);
    }
  }
  if (a.app.empty() || a.output.empty() || a.window_icon.empty() || a.tray_icon.empty()) {
    throw std::runtime_error("--app, --window-icon, --tray-icon and --output are required");
  }
  return a;
}

// How messages name a file: relative to the source tree when it lies inside it.
std::string display(const Arguments& a, const fs::path& p) {
  if (a.source_dir.empty()) return p.string();
  const fs::path rel = fs::weakly_canonical(p).lexically_relative(fs::weakly_canonical(a.source_dir));
  return rel.empty() || rel.string().starts_with("..") ? p.string() : rel.string();
}

// Writes only when the text changed, so that an unchanged configuration rebuilds nothing.
void write_if_changed(const fs::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream old;
    old << in.rdbuf();
    if (old.str() == text) return;
  }
  fs::create_directories(path.parent_path());
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

int generate(const Arguments& a) {
  using namespace config_gen;
  shell::PermissionCatalogue catalogue;
  std::map<std::string, std::string> manifest_files;
  for (const fs::path& path : a.manifests) {
    const std::string name = display(a, path);
    const Json json = read_json_file(path, name);
    const Node root(json, name);
    read_manifest(root, catalogue);
    manifest_files[root.at("name").string()] = name;
  }
  check_groups(catalogue, manifest_files);

  std::vector<shell::Capability> capabilities;
  std::map<std::string, std::string> capability_files;
  for (const fs::path& path : a.capabilities) {
    const std::string name = display(a, path);
    const Json json = read_json_file(path, name);
    capabilities.push_back(read_capability(Node(json, name)));
    if (!capability_files.emplace(capabilities.back().identifier, name).second) {
      throw InputError(name, "a second capability \"" + capabilities.back().identifier + "\"");
    }
  }

  const std::string app_name = display(a, a.app);
  const Json app_json = read_json_file(a.app, app_name);
  const AppConfig app = read_app_config(Node(app_json, app_name), a.settings);
  if (!a.project_version.empty() && app.version != a.project_version) {
    throw InputError(app_name, "version \"" + app.version + "\" differs from the project version \"" +
                                   a.project_version + "\" in CMakeLists.txt");
  }
  // The configuration names the capabilities in effect; each must exist, and only those count.
  std::vector<shell::Capability> in_effect;
  for (const std::string& id : app.capabilities) {
    const auto found = std::find_if(capabilities.begin(), capabilities.end(),
                                    [&](const shell::Capability& c) { return c.identifier == id; });
    if (found == capabilities.end()) throw InputError(app_name, "names the capability \"" + id + "\", which no file defines");
    in_effect.push_back(*found);
  }

  auto resolved = shell::resolve_capabilities(catalogue, in_effect);
  if (!resolved) {
    // The message names the capability; say which file holds it.
    std::string file = app_name;
    for (const auto& [id, f] : capability_files) {
      if (resolved.error().find("\"" + id + "\"") != std::string::npos) file = f;
    }
    throw InputError(file, resolved.error());
  }

  const RgbaImage window_icon = read_png_rgba(a.window_icon, display(a, a.window_icon));
  const std::vector<uint8_t> tray_icon = read_template_png(a.tray_icon, display(a, a.tray_icon));

  const std::string text = emit_tables({&catalogue, &*resolved, &app, &window_icon, &tray_icon});
  write_if_changed(a.output, text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::cerr << "config_gen: libsodium cannot start\n";
    return 1;
  }
  try {
    return generate(parse_arguments(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "configuration error: " << e.what() << "\n";
    return 1;
  }
}
