# `cmake --build BUILD --target deb`: the Debian packages libmorvex2, libmorvex-dev, morvex and
# python3-morvex in BUILD/packages, made by cmake/debian/make_debs.sh from a build of these
# sources for /usr (in BUILD/deb), with the same compilers.
find_program(MORVEX_DPKG_DEB dpkg-deb)
find_program(MORVEX_BASH_FOR_DEB bash)
if(MORVEX_DPKG_DEB AND MORVEX_BASH_FOR_DEB)
    add_custom_target(deb
        COMMAND "${MORVEX_BASH_FOR_DEB}" "${PROJECT_SOURCE_DIR}/cmake/debian/make_debs.sh"
            "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/deb" "${PROJECT_BINARY_DIR}/packages"
            "${PROJECT_VERSION}"
            -G "${CMAKE_GENERATOR}"
            "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
        COMMENT "Writing the Debian packages into ${PROJECT_BINARY_DIR}/packages"
        USES_TERMINAL
        VERBATIM)
endif()
