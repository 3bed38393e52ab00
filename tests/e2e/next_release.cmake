# The program once more, as the next release would be: the same code, the configuration with
# the next patch version. The update test packages it and installs it over this build's own.
math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
set(BRINDLEWICK_NEXT_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch}")
set(next_dir ${CMAKE_CURRENT_BINARY_DIR}/next-release)
set(next_app ${next_dir}/app.json)
set(next_tables ${next_dir}/config_tables.cpp)

file(READ ${PROJECT_SOURCE_DIR}/config/app.json app_json)
string(JSON next_json SET "${app_json}" version "\"${BRINDLEWICK_NEXT_VERSION}\"")
file(WRITE ${next_app}.new "${next_json}\n")
file(COPY_FILE ${next_app}.new ${next_app} ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/app.json)

set(next_args ${BRINDLEWICK_CONFIG_GEN_ARGS})
foreach(flag --app --project-version)
  list(FIND next_args ${flag} at)
  if(at LESS 0)
    message(FATAL_ERROR "the configuration generator's arguments lack ${flag}")
  endif()
  math(EXPR value_at "${at} + 1")
  list(REMOVE_AT next_args ${at} ${value_at})
endforeach()
list(APPEND next_args --app ${next_app} --project-version ${BRINDLEWICK_NEXT_VERSION})

add_custom_command(
  OUTPUT ${next_tables}
  COMMAND brindlewick_config_gen ${next_args} --output ${next_tables}
  DEPENDS brindlewick_config_gen ${next_app} ${BRINDLEWICK_CONFIG_GEN_INPUTS}
  COMMENT "Generating the configuration of the next release"
  VERBATIM)

# Its own configuration objects come first, so the linker takes none from brindlewick_config.
add_executable(brindlewick-next ${PROJECT_SOURCE_DIR}/src/main.cpp ${next_tables}
               ${PROJECT_SOURCE_DIR}/config/src/app_context.cpp ${PROJECT_SOURCE_DIR}/config/src/tables.cpp)
target_include_directories(brindlewick-next PRIVATE ${PROJECT_SOURCE_DIR}/config/include ${PROJECT_SOURCE_DIR}/config/src)
target_link_libraries(brindlewick-next PRIVATE brindlewick_app shell_gtk)
brindlewick_warnings(brindlewick-next)
