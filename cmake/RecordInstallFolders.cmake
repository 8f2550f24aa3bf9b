# Run first by `cmake --install`: notes in install_folders.txt, beside
# install_manifest.txt, each folder of MMHOOK_INSTALL_FOLDERS (relative to the
# prefix), or one above it inside the prefix, that does not exist yet. The
# uninstall target removes only these folders, and only when they are empty,
# so it never takes a folder that was there before the install. Folders noted
# by an earlier install that still exist stay noted.
set(record "${MMHOOK_BINARY_DIR}/install_folders.txt")
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(created "")
if(EXISTS "${record}")
  file(STRINGS "${record}" noted)
  foreach(folder IN LISTS noted)
    if(IS_DIRECTORY "${folder}")
      list(APPEND created "${folder}")
    endif()
  endforeach()
endif()
foreach(relative IN LISTS MMHOOK_INSTALL_FOLDERS)
  set(folder "${prefix}/${relative}")
  while(NOT folder STREQUAL prefix AND NOT IS_DIRECTORY "${folder}")
    list(APPEND created "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
if(NOT IS_DIRECTORY "${prefix}")
  list(APPEND created "${prefix}")
endif()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" lines)
file(WRITE "${record}" "${lines}\n")
