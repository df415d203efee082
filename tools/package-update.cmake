# Makes the update package of an application folder: a gzip tar archive whose
# single top-level folder is the folder itself (the ".app" bundle), and, given
# a minisign secret key, its signature beside it (ARCHIVE.minisig). The update
# manifest's "signature" is the Base64 text of that signature file.
#
#   cmake -DFOLDER=build/X.app -DARCHIVE=build/x.app.tar.gz [-DSECRET_KEY=release.key] -P tools/package-update.cmake
#
# A secret key protected by a password asks for it on the terminal (minisign).
cmake_minimum_required(VERSION 3.25)

foreach(_var FOLDER ARCHIVE)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "package-update: ${_var} is not set")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${FOLDER}")
  message(FATAL_ERROR "package-update: ${FOLDER} is not a folder")
endif()
get_filename_component(_folder "${FOLDER}" ABSOLUTE)
get_filename_component(_archive "${ARCHIVE}" ABSOLUTE)
get_filename_component(_parent "${_folder}" DIRECTORY)
get_filename_component(_name "${_folder}" NAME)

file(REMOVE "${_archive}" "${_archive}.minisig")
# No "._" AppleDouble entries for macOS metadata: the package holds the folder alone.
set(ENV{COPYFILE_DISABLE} 1)
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${_archive}" -- "${_name}"
                WORKING_DIRECTORY "${_parent}" RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "package-update: could not pack ${_folder} (${_status})")
endif()

if(DEFINED SECRET_KEY AND NOT "${SECRET_KEY}" STREQUAL "")
  find_program(_minisign minisign)
  if(NOT _minisign)
    message(FATAL_ERROR "package-update: minisign is needed to sign the package")
  endif()
  execute_process(COMMAND "${_minisign}" -S -s "${SECRET_KEY}" -m "${_archive}" -x "${_archive}.minisig"
                          -t "${_name}"
                  RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    file(REMOVE "${_archive}.minisig")
    message(FATAL_ERROR "package-update: minisign could not sign ${_archive} (${_status})")
  endif()
endif()
message(STATUS "Update package: ${_archive}")
