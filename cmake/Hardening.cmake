# The Linux builds that optimise (Release: run.sh's, package.sh's) take Debian's hardening flags
# from dpkg-buildflags, all of them: the programs parse image files and what devices send.
# Fortified functions need the optimiser, so a Debug build takes none; nor does clang's sanitizer
# build, whose run-time checks replace them.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  find_program(NIVEX_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NIVEX_DPKG_BUILDFLAGS)
    set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all")
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${NIVEX_DPKG_BUILDFLAGS} --get ${kind} OUTPUT_VARIABLE flags_${kind}
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    # The optimisation level is the build type's; the file prefix map is the source folder's.
    string(REGEX REPLACE "(^| )-O[0-9s]( |$)" " " flags_CXXFLAGS "${flags_CXXFLAGS}")
    string(REGEX REPLACE "-ffile-prefix-map=[^ ]*" "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." flags_CXXFLAGS
           "${flags_CXXFLAGS}")
    string(APPEND CMAKE_CXX_FLAGS " ${flags_CPPFLAGS} ${flags_CXXFLAGS}")
    string(APPEND CMAKE_EXE_LINKER_FLAGS " ${flags_LDFLAGS}")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${flags_LDFLAGS}")
    message(STATUS "Debian's hardening flags: ${flags_CPPFLAGS} ${flags_CXXFLAGS} ${flags_LDFLAGS}")
  else()
    message(WARNING "dpkg-buildflags not found (package dpkg-dev): built without Debian's hardening flags")
  endif()
endif()
