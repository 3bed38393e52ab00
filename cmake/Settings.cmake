# The implementer's settings of the built-in configuration. The demo and test builds override
# the frontend host with the local demo server's host and port.
set(BRINDLEWICK_FRONTEND_HOST "app.brindlewick.io" CACHE STRING "Host (and optional :port) of the product's web origin")
set(BRINDLEWICK_UPDATE_HOST "update.brindlewick.io" CACHE STRING "Host of the update server")
set(BRINDLEWICK_AUTHORS "Marisol" CACHE STRING "Package authors text")
set(BRINDLEWICK_DESCRIPTION "Projects, tasks, all in place" CACHE STRING "Package description text")
# A demo or test build trusts the locally generated certificate of the demo server.
# A release build leaves this off: no such trust is compiled in.
set(BRINDLEWICK_DEMO_CA_FILE "" CACHE FILEPATH "Extra CA certificate trusted by a demo or test build (empty: system trust only)")
