// Saves over and over until it is killed: "store <folder>" saves a store, "window-state
// <folder>" the window state. Prints "saving" once the first save is done.

#include <cstdio>
#include <cstring>
#include <string>

#include "services_app.hpp"

// Returns 2 if it does not get exactly two arguments. The hour-long autosave delay means that,
// during the loop, the store file is written only by the explicit save calls. There is no tray
// window.
int main(int argc, char** argv) {
  using nlohmann::json;
  if (argc != 3) return 2;
  const std::string kind = argv[1];
  const std::string folder = argv[2];
  shell::testing::RunningApp app(services_test::builder(folder, std::chrono::milliseconds(3600000)),
                                 services_test::context(false));
  const std::string pad(200000, 'x');
  json rid;
  if (kind == "store") {
    rid = app.backend->invoke_and_wait("main", "plugin:store|load", json{{"path", "big.json"}}).value;
  }
  // Each round stores i, then a pad ending in the same i, then saves. The parent test compares the
  // two keys to tell a whole save from a torn one.
  for (int i = 0;; ++i) {
    if (kind == "store") {
      app.backend->invoke_and_wait("main", "plugin:store|set", json{{"rid", rid}, {"key", "i"}, {"value", i}});
      app.backend->invoke_and_wait("main", "plugin:store|set",
                                   json{{"rid", rid}, {"key", "pad"}, {"value", pad + std::to_string(i)}});
      app.backend->invoke_and_wait("main", "plugin:store|save", json{{"rid", rid}});
    } else {
      (void)app.window("main").set_size(shell::LogicalSize{100.0 + i % 500, 100.0 + i % 300});
      app.backend->invoke_and_wait("main", "plugin:window-state|save_window_state", json::object());
    }
    // Printed once, after the first full round, so the parent's blocking read returns only when a
    // saved file already exists.
    if (i == 0) {
      std::printf("saving\n");
      std::fflush(stdout);
    }
  }
}
