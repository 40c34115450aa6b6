# Install rules: the library with its SONAME links, the public headers, a CMake package
# (morvex::morvex, and morvex::cxx for C++20 users of morvex.hpp), a pkg-config file and the
# licence. Every installed path is relative to the prefix, so an installed tree still works after
# it is moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_include_directories(morvex PUBLIC "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")

install(TARGETS morvex morvex_cxx EXPORT morvexTargets
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT morvex_runtime
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT morvex_runtime
        NAMELINK_COMPONENT morvex_development
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT morvex_development)
install(FILES
        "${PROJECT_SOURCE_DIR}/include/morvex.h"
        "${PROJECT_SOURCE_DIR}/include/morvex_convert.h"
        "${PROJECT_SOURCE_DIR}/include/morvex.hpp"
        "${PROJECT_BINARY_DIR}/include/morvex_version.h"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT morvex_development)

# A distribution that ships the licence in a file of its own (Debian's copyright file) names that
# file, relative to the prefix, and the LICENSE is not installed beside it.
set(MORVEX_INSTALL_LICENSE_FILE "" CACHE STRING
    "Installed file that holds the licence, relative to the prefix (empty: install LICENSE)")
if(MORVEX_INSTALL_LICENSE_FILE)
    set(MORVEX_LICENSE_FILE "${MORVEX_INSTALL_LICENSE_FILE}")
else()
    install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}"
        COMPONENT morvex_runtime)
    set(MORVEX_LICENSE_FILE "${CMAKE_INSTALL_DOCDIR}/LICENSE")
endif()

set(MORVEX_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/morvex")
install(EXPORT morvexTargets NAMESPACE morvex:: DESTINATION "${MORVEX_PACKAGE_DIR}"
    COMPONENT morvex_development)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/morvexConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/morvexConfig.cmake" INSTALL_DESTINATION "${MORVEX_PACKAGE_DIR}"
    PATH_VARS MORVEX_LICENSE_FILE)
# A new major version changes the interface; within one major version every later release serves.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/morvexConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/morvexConfig.cmake" "${PROJECT_BINARY_DIR}/morvexConfigVersion.cmake"
    DESTINATION "${MORVEX_PACKAGE_DIR}" COMPONENT morvex_development)

# pkg-config finds the prefix from where the .pc file lies, unless the directories were given as
# absolute paths, which cannot move with the prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(MORVEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(MORVEX_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(MORVEX_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
    file(RELATIVE_PATH MORVEX_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" MORVEX_PC_UP "${MORVEX_PC_UP}")
    set(MORVEX_PC_PREFIX "\${pcfiledir}/${MORVEX_PC_UP}")
    set(MORVEX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(MORVEX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file("${PROJECT_SOURCE_DIR}/cmake/morvex.pc.in" "${PROJECT_BINARY_DIR}/morvex.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/morvex.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    COMPONENT morvex_development)
