# The implementer's settings of the built-in configuration. The demo and test builds override
# the frontend host with the local demo server's host and port.
set(BRINDLEWICK_FRONTEND_HOST "app.brindlewick.io" CACHE STRING "Host (and optional :port) of the product's web origin")
set(BRINDLEWICK_UPDATE_HOST "updates.brindlewick.io" CACHE STRING "Host of the update server")
set(BRINDLEWICK_AUTHORS "Marisol" CACHE STRING "Package authors text")
set(BRINDLEWICK_DESCRIPTION "Projects, tasks, all in place" CACHE STRING "Package description text")
# The public half of the project's minisign key pair, which verifies downloaded updates: the
# Base64 form of the minisign public-key file (comment line, then the key). Only the public half
# is kept here; config/tools/minisign_keygen.cpp makes a new pair.
set(BRINDLEWICK_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDlCNTUxQkFBMkM3Q0U3QwpSV1I4enNlaXVsRzFTYmNaUEJVMzZ5T210cFVZdlFVZlFQQnlJeWNwa0RWWHNhSnJGUVlXZFdGago="
    CACHE STRING "Base64 of the minisign public-key file that verifies update signatures")
# A test build verifies updates with a key pair made at test time instead: the public-key file
# minisign -G wrote, read at configure time; its secret half signs the test's packages.
set(BRINDLEWICK_UPDATER_PUBKEY_FILE "" CACHE FILEPATH "Test builds only: minisign public-key file that replaces the project's key")
set(BRINDLEWICK_UPDATER_TEST_SECRET_KEY_FILE "" CACHE FILEPATH "Test builds only: the secret half, which the end-to-end tests sign packages with")
if(BRINDLEWICK_UPDATER_PUBKEY_FILE)
  execute_process(COMMAND base64 -w0 ${BRINDLEWICK_UPDATER_PUBKEY_FILE} OUTPUT_VARIABLE BRINDLEWICK_UPDATER_PUBKEY
                  RESULT_VARIABLE pubkey_status)
  if(NOT pubkey_status EQUAL 0 OR NOT BRINDLEWICK_UPDATER_PUBKEY)
    message(FATAL_ERROR "cannot read the updater key file ${BRINDLEWICK_UPDATER_PUBKEY_FILE}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BRINDLEWICK_UPDATER_PUBKEY_FILE})
endif()
# A demo or test build trusts the locally generated certificate of the demo server.
# A release build leaves this off: no such trust is compiled in.
set(BRINDLEWICK_DEMO_CA_FILE "" CACHE FILEPATH "Extra CA certificate trusted by a demo or test build (empty: system trust only)")
