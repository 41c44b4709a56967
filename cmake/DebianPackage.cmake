# The Debian package: nivex-tool, nivex-cli with its manual page, torvel-sim, the desktop entry and
# the icon (the install rules).
# The libraries come from dpkg-shlibdeps. The font is named by hand since nothing links it: the
# window's "MS Sans Serif" falls back to Liberation Sans.
set(CPACK_PACKAGE_NAME "nivex-tool")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
"The service technician's desktop tool for the TORVEL wireless sensor: it opens
the sensor's serial service line, shows when its bootloader is ready, changes
its settings, tests the line and uploads a new image. With nivex-cli, every
service operation from the command line, on many ports at once, for service
benches and production; and torvel-sim, a simulated TORVEL bootloader on a
pseudo-terminal.")
set(CPACK_PACKAGE_CONTACT "Nivex Tool maintainers <maintainers@nivex-tool.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
include(CPack)
