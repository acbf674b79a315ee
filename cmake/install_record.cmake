# Read by `cmake --install` (from the project's install rules): the record of what one
# installation put in place, which scripts/uninstall removes, and nothing else.
#
# One record per place installed to ($DESTDIR and the prefix), in the build directory:
# install_record_<hash of that place>.txt. Its first line is "prefix PLACE", then one
# "directory PATH" line for each directory that an installation into that place made (it did
# not exist before), then one "file PATH" line for each file installed. An installation into
# a place already recorded adds to that record: the directories its first installation made
# are still that installation's. Records of other places, made by other users (root's, after
# `sudo cmake --install`), are left alone.
#
# rewhen_record_begin(BUILD-DIRECTORY DIRECTORY...), before the first file is installed: the
# directories, relative to the prefix or absolute, that the rules install files into. Notes
# which of them, and of the directories above them, do not exist yet, and writes the record
# with them, so that an installation that stops half way is recorded too.
# rewhen_record_end(), after the last file: writes the record with every file installed.

function(rewhen_record_write)
  set(text "prefix ${rewhen_record_place}\n")
  foreach(directory IN LISTS rewhen_record_directories)
    string(APPEND text "directory ${directory}\n")
  endforeach()
  foreach(file IN LISTS rewhen_record_files)
    string(APPEND text "file ${file}\n")
  endforeach()
  # Removed first: a record left by another user, which this one may not write, is replaced.
  file(REMOVE "${rewhen_record}")
  file(WRITE "${rewhen_record}" "${text}")
endfunction()

macro(rewhen_record_begin build_directory)
  get_filename_component(rewhen_record_place "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  # A record holds one path a line, and CMake's lists split at semicolons, but not between
  # square brackets: a place whose path holds any of them could not be recorded as it is, and
  # is refused before anything is installed.
  if(rewhen_record_place MATCHES "[][;\n]")
    message(FATAL_ERROR "cannot record an installation into \"${rewhen_record_place}\": "
                        "its path holds a semicolon, a square bracket or a newline")
  endif()
  string(SHA1 rewhen_record_hash "${rewhen_record_place}")
  string(SUBSTRING "${rewhen_record_hash}" 0 16 rewhen_record_hash)
  set(rewhen_record "${build_directory}/install_record_${rewhen_record_hash}.txt")
  set(rewhen_record_directories)
  set(rewhen_record_files)
  if(EXISTS "${rewhen_record}")
    # Read as it was written, byte for byte (file(STRINGS) would end a line at the first byte
    # outside ASCII, as a name of the place may hold).
    file(READ "${rewhen_record}" rewhen_record_text)
    string(REGEX MATCHALL "[^\n]+" rewhen_record_lines "${rewhen_record_text}")
    foreach(line IN LISTS rewhen_record_lines)
      if(line MATCHES "^directory (.*)$")
        list(APPEND rewhen_record_directories "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^file (.*)$")
        list(APPEND rewhen_record_files "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  foreach(directory ${ARGN})
    if(IS_ABSOLUTE "${directory}")
      set(directory "$ENV{DESTDIR}${directory}")
    else()
      set(directory "${rewhen_record_place}/${directory}")
    endif()
    # Every directory from this one up to the first that exists is made by the installation.
    while(NOT IS_DIRECTORY "${directory}" AND NOT directory MATCHES "^/?$")
      list(APPEND rewhen_record_directories "${directory}")
      get_filename_component(directory "${directory}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES rewhen_record_directories)
  rewhen_record_write()
  # CMake's own list of the last installation, which it writes at the end: one left by another
  # user cannot be written over, and would fail this installation after every file is in place.
  file(REMOVE "${build_directory}/install_manifest.txt")
endmacro()

macro(rewhen_record_end)
  # CMake lists each file by its path under the prefix, without $DESTDIR: the file is there.
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    get_filename_component(file "$ENV{DESTDIR}${file}" ABSOLUTE)
    list(APPEND rewhen_record_files "${file}")
  endforeach()
  list(REMOVE_DUPLICATES rewhen_record_files)
  rewhen_record_write()
  message(STATUS "Recorded for scripts/uninstall: ${rewhen_record}")
endmacro()
