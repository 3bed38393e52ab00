#include "services/updater/install.hpp"

namespace shell::updater {

// The program is installed by the system's package manager or by unpacking the release
// archive; neither is replaced in place from the running program.
Status install_package(const std::string&, const std::string&) { return make_error(kNotSelfUpdating); }

}  // namespace shell::updater
