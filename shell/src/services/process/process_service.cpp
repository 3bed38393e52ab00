#include "shell/services/process.hpp"

#include <cstdint>
#include <limits>

#include "services/event/call_args.hpp"
#include "shell/app.hpp"
#include "shell/spawn.hpp"

namespace shell {

bool ProcessService::handle(App& app, Invoke& call) {
  if (call.command == "exit") {
    event_service::CallArgs args(call);
    int code = 0;
    if (const nlohmann::json* value = args.member("code"); value && !value->is_null()) {
      const bool fits = value->is_number_integer() && value->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                        value->get<int64_t>() <= std::numeric_limits<int32_t>::max();
      if (!fits) {
        call.resolver.reject("invalid args `code` for command `exit`: expected a 32-bit integer, got " +
                             value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).substr(0, 64));
        return true;
      }
      code = static_cast<int>(value->get<int64_t>());
    }
    call.resolver.resolve(nullptr);
    // Asked from a worker, the end is queued behind the answer, which so reaches the page.
    app.runtime().spawn([app, code] { app.exit(code); });
    return true;
  }
  if (call.command == "restart") {
    // Refused while the program can still go on, rather than after its loop has ended.
    if (auto executable = own_executable(); !executable) {
      call.resolver.reject("Failed to restart: " + executable.error());
      return true;
    }
    call.resolver.resolve(nullptr);
    app.runtime().spawn([app] { app.restart(); });
    return true;
  }
  return false;
}

}  // namespace shell
