# Libraries and resources of the capture and sound modules (included from src/CMakeLists.txt).
include(GNUInstallDirs)

pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(APP_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(APP_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
# The screenshot portal is asked over GDBus.
pkg_check_modules(APP_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(brindlewick_app PUBLIC
  PkgConfig::PORTAUDIO PkgConfig::SNDFILE PkgConfig::MPG123 PkgConfig::ALSA PkgConfig::APP_SODIUM PkgConfig::APP_GLIB PkgConfig::APP_GIO
  ${CMAKE_DL_LIBS})

# The resource directory: <prefix>/share/brindlewick, found from the executable as
# <exe dir>/../share/brindlewick. The build tree has the same layout (executables in
# ${CMAKE_BINARY_DIR}/src), so the program runs from the build directory.
set(BRINDLEWICK_RESOURCE_DIR ${CMAKE_BINARY_DIR}/share/brindlewick)
set(BRINDLEWICK_SOUND_SOURCE ${PROJECT_SOURCE_DIR}/resources/audio/notification.mp3)
set(BRINDLEWICK_SOUND_BUILT ${BRINDLEWICK_RESOURCE_DIR}/audio/notification.mp3)
add_custom_command(OUTPUT ${BRINDLEWICK_SOUND_BUILT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BRINDLEWICK_RESOURCE_DIR}/audio
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${BRINDLEWICK_SOUND_SOURCE} ${BRINDLEWICK_SOUND_BUILT}
  DEPENDS ${BRINDLEWICK_SOUND_SOURCE}
  COMMENT "Copying the notification sound into the build tree's resource directory")
add_custom_target(brindlewick_resources ALL DEPENDS ${BRINDLEWICK_SOUND_BUILT})
add_dependencies(brindlewick_app brindlewick_resources)
install(FILES ${BRINDLEWICK_SOUND_SOURCE} DESTINATION ${CMAKE_INSTALL_DATADIR}/brindlewick/audio)
