#pragma once
// The process-control service ("process").
//
// Page commands:
//   exit     {code?: integer (32-bit, default 0)}  -> null; the event loop ends, every service
//            saves what it keeps (its `on_exit`), and the process exits with `code`
//   restart  {}                                    -> null; the same, then the program's own
//            executable starts again with the same arguments
// The answer reaches the page before the loop ends.

#include <string_view>

#include "shell/service.hpp"

namespace shell {

class ProcessService : public Service {
 public:
  static constexpr std::string_view kName = "process";

  std::string_view name() const override { return kName; }
  bool handle(App& app, Invoke& call) override;
};

}  // namespace shell
