# Run by cpack on the staged tree before it is packed: the desktop database of the staging tree
# knows only this program; the system's package manager builds the real one.
if(NOT CPACK_TEMPORARY_INSTALL_DIRECTORY MATCHES "_CPack_Packages")
  message(FATAL_ERROR "not a cpack staging tree: '${CPACK_TEMPORARY_INSTALL_DIRECTORY}'")
endif()
file(GLOB_RECURSE caches "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/mimeinfo.cache")
if(caches)
  file(REMOVE ${caches})
endif()
