/*
 * Shows a file in the desktop's file manager. reveal_in_file_manager checks that the path exists,
 * then asks a file manager on the session D-Bus to show it selected. Only if that call cannot be
 * made or fails does it spawn the opener on the containing folder. show_items turns every bus
 * failure into false rather than an error, so each failure falls through to the opener, and both
 * steps block the calling thread.
 */
#include "services/opener/file_manager.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/spawn.hpp"
#include "shell/xdg_dirs.hpp"

namespace shell {
namespace {

// Reply timeout for the ShowItems call. A file manager that has not answered within this time
// counts as absent, and the folder opener runs instead.
constexpr int kCallTimeoutMs = 5000;

// Whether a session bus is named by the environment; without one, GLib would try to start a
// bus of its own through the X server, which is not ours to do.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // When the address variable is unset or empty, a socket named "bus" in the XDG runtime directory
  // counts as the session bus. A missing runtime directory, a failed stat or a file that is not a
  // socket all give false.
  auto runtime = xdg::runtime_dir();
  struct stat info {};
  return runtime && ::stat((*runtime + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Every failure path clears the GError and releases what was acquired so far before returning
// false.
bool show_items(const std::string& path) {
  if (!session_bus_known()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // GLib fails this conversion for a path that is not absolute, which sends the caller to the
  // folder opener.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    g_object_unref(bus);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  // The (ass) arguments are the list of URIs to select plus an empty startup id; g_variant_new
  // consumes the builder.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      &error);
  g_free(uri);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

Status reveal_in_file_manager(const std::string& path, const std::string& opener) {
  struct stat info {};
  // lstat lets a dangling symlink pass. A missing path is rejected with the strerror text, for
  // example "No such file or directory".
  if (::lstat(path.c_str(), &info) != 0) return make_error(std::strerror(errno));
  if (show_items(path)) return {};
  // For "/home/u/notes.txt" the last slash is at index 7, giving "/home/u"; for "/notes" it is at
  // 0, giving "/".
  auto slash = path.find_last_of('/');
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  return spawn_program(opener, {folder}, SpawnOptions{});
}

}  // namespace shell
