#pragma once
// The deep-link relay: URLs opened through the program's scheme become events for the pages,
// a sign-in result ("deep-link-auth") when the query carries "code" and "state", and always an
// in-app navigation ("navigate-to") through the main window.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/events.hpp"

namespace brindlewick {

struct DeepLinkAuth {
  std::string code;
  std::string state;
};

// What one opened URL gives the pages.
struct OpenedLink {
  std::optional<DeepLinkAuth> auth;  // both "code" and "state" in the query, decoded
  std::string path;                  // "/" + host + path ["?" + query], nothing decoded
};

// Reads a "deep-link://new-url" payload: a JSON array of absolute URL texts. nullopt when the
// payload is anything else or any one element is not an absolute URL: the whole delivery is
// dropped.
std::optional<std::vector<OpenedLink>> read_opened_urls(std::string_view payload);

// The "deep-link-auth" payload: {"code": ..., "state": ...}, in that order.
std::string deep_link_auth_json(const DeepLinkAuth& auth);

// The subscriber to "deep-link://new-url", for every emission of it. Events leave in URL
// order, for each URL "deep-link-auth" (when due) before its "navigate-to"; without a window
// "main" the navigation is dropped. Failed emissions are ignored; nothing is written.
void handle_opened_urls(const shell::App& app, const shell::Event& event);

}  // namespace brindlewick
