# Run by "cmake --install" (and by CPack): writes mmhook.service for the
# prefix being installed to and puts it where systemd looks for user units:
# PREFIX/lib/systemd/user under /usr and /usr/local, and
# PREFIX/share/systemd/user elsewhere, which for a user's ~/.local is
# ~/.local/share/systemd/user. The caller sets MMHOOK_SERVICE_TEMPLATE,
# MMHOOK_SERVICE_STAGING, MMHOOK_BINDIR, MMHOOK_DATADIR and MMHOOK_UNIT_DIR
# (empty: the choice above).
if(MMHOOK_UNIT_DIR)
  set(unit_dir "${MMHOOK_UNIT_DIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(unit_dir lib/systemd/user)
else()
  set(unit_dir "${MMHOOK_DATADIR}/systemd/user")
endif()
if(IS_ABSOLUTE "${MMHOOK_BINDIR}")
  set(MMHOOK_PROGRAM "${MMHOOK_BINDIR}/mmhook")
else()
  set(MMHOOK_PROGRAM "${CMAKE_INSTALL_PREFIX}/${MMHOOK_BINDIR}/mmhook")
endif()
configure_file("${MMHOOK_SERVICE_TEMPLATE}" "${MMHOOK_SERVICE_STAGING}" @ONLY)
file(INSTALL "${MMHOOK_SERVICE_STAGING}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${unit_dir}")
