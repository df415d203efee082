# Run by CPack after the install step, before it packs. In the Debian package
# the system's package manager installs new versions: its program folder's
# marker says so, and the application then never replaces that folder itself.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(_marker "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_VELBROOK_INSTALL_MARKER}")
  if(NOT EXISTS "${_marker}")
    message(FATAL_ERROR "the install step laid no marker at ${_marker}")
  endif()
  file(READ "${_marker}" _text)
  string(REPLACE "updates=self" "updates=package-manager" _text "${_text}")
  file(WRITE "${_marker}" "${_text}")
endif()
