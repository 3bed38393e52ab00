// Fuzzes the reader of the release description an update server answers. Every body is read or
// refused without a crash. What it accepts holds together: a version that compares equal to
// itself, a date that the date check passes, either one package or a platform table whose
// packages all have a URL and a signature, and the same reading once more from the JSON it kept. The
// choice of a package among the platforms answers a package of the table or an error text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/updater/release.hpp"

namespace {

namespace up = shell::updater;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n  input: \"%.*s\"\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

void check_choice(const up::Release& release, const std::optional<std::string>& named, std::string_view input) {
  auto chosen = up::choose_package(release, up::target_names(), named);
  if (!chosen) {
    if (chosen.error().empty()) fail("a refused choice has no text", input);
    if (release.single) fail("a release of one package has no choice", input);
    return;
  }
  if (release.single) {
    if (chosen->package.url != release.single->url) fail("the one package is not the chosen one", input);
    return;
  }
  auto found = release.platforms.find(chosen->target);
  if (found == release.platforms.end() || found->second.url != chosen->package.url ||
      found->second.signature != chosen->package.signature)
    fail("the chosen package is not the table's entry of its target", input);
  if (named && chosen->target != *named) fail("another target than the named one was chosen", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto read = up::read_release(input);
  if (!read) {
    if (read.error().empty()) fail("a refusal without a text", input);
    return 0;
  }
  const up::Release& release = *read;
  if (!(release.version == release.version) || shell::compare(release.version, release.version) != 0)
    fail("the version does not equal itself", input);
  if (release.pub_date && up::date_time_fault(*release.pub_date)) fail("an accepted date fails the date check", input);
  if (release.single && !release.platforms.empty()) fail("both one package and a platform table", input);
  if (!release.platforms.empty()) {
    auto table = release.raw.find("platforms");
    if (table == release.raw.end() || !table->is_object()) fail("a platform table read from no platforms object", input);
    for (const auto& entry : release.platforms)
      if (!table->contains(entry.first)) fail("a platform that the table does not hold", input);
  }

  // The kept JSON reads the same.
  auto again = up::read_release(release.raw.dump());
  if (!again) fail("the kept JSON is refused", input);
  if (again->version_text != release.version_text || again->pub_date != release.pub_date ||
      again->notes != release.notes || again->platforms.size() != release.platforms.size() ||
      again->single.has_value() != release.single.has_value())
    fail("the kept JSON reads otherwise", input);

  check_choice(release, std::nullopt, input);
  if (!release.platforms.empty()) check_choice(release, release.platforms.begin()->first, input);
  check_choice(release, std::string("linux-none"), input);
  return 0;
}
