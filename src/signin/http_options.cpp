// The HTTP client settings of the token exchange.

#include "signin/signin.hpp"

namespace brindlewick::signin {

shell::HttpClientOptions http_client_options() {
  shell::HttpClientOptions options;
#ifdef BRINDLEWICK_DEMO_CA_FILE
  // Only a demo or test build names this file; a release build trusts the system alone.
  options.extra_ca_file = BRINDLEWICK_DEMO_CA_FILE;
#endif
  return options;
}

}  // namespace brindlewick::signin
