# Installation and packages of the two programs.
#
# Included from the top-level CMakeLists.txt before any target exists; the
# install rules and the package settings are added once every target exists
# (deferred to the end of the top-level directory). The tests are in
# tests/packaging (built with BUILD_TESTING, the default).
#
# What `cmake --install` writes under the prefix (default /usr), and nothing
# else (no library, test, tool or header):
#   bin/novix-top, bin/kvo-read-snapshot
#   share/man/man1/novix-top.1.gz, share/man/man1/kvo-read-snapshot.1.gz
#   share/bash-completion/completions/novix-top, .../kvo-read-snapshot
#   share/zsh/vendor-completions/_novix-top, .../_kvo-read-snapshot
#     (share/zsh/site-functions in the .rpm, where RHEL's zsh looks)
#   share/fish/vendor_completions.d/novix-top.fish, .../kvo-read-snapshot.fish
#   share/doc/kvostats-cli/README.md, share/doc/kvostats-cli/copyright
#   lib/systemd/system/kvostats-openmetrics.service, .../kvostats-openmetrics.timer
#   lib/systemd/system/kvostats-incidents.service, .../kvostats-incidents.timer
#   lib/systemd/system/kvostats-ship.service
#     (installed, never enabled: the administrator enables the timers or the service)
#   share/kvostats-cli/prometheus/kvostats-rules.yml
#
# Linking of the runtime libraries, as shipped in the .deb and the .rpm:
# - Boost.JSON is linked statically. Its shared library is versioned by the
#   Boost release (libboost_json.so.1.81.0) and RHEL-family systems ship other
#   Boost releases or none, so a dynamic dependency would make the .rpm
#   uninstallable there. It is compiled from its sources with the programs
#   (cmake/KvoBoostJson.cmake) and needs nothing at run time.
# - libdeflate (the snapshot reader's fast inflate) is linked statically from
#   libdeflate.a (libdeflate-dev) for the same reason: RHEL-family systems
#   do not all carry libdeflate, and its archive needs nothing at run time,
#   so the packages depend on no more than before.
# - utf8proc (the Unicode widths and categories of the text written to a
#   terminal) is linked statically from libutf8proc.a (libutf8proc-dev), as
#   libdeflate is: not every RHEL-family system carries it.
# - zlib stays a shared library: libz.so.1 is part of every Debian- and
#   RHEL-family system (zlib1g, zlib), keeps its ABI, and receives the
#   distribution's security fixes.
# - The C and C++ runtimes stay shared; the programs need at most GLIBC_2.34
#   and GLIBCXX_3.4.29, which RHEL 9 and Debian 12 provide (the package test
#   guards this floor).
# The package dependencies are computed from the binaries: dpkg-shlibdeps for
# the .deb, rpmbuild's ELF dependency generator for the .rpm.

# GoogleTest, should it ever be built from source here, installs nothing.
set(INSTALL_GTEST OFF CACHE BOOL "Install GoogleTest with this project" FORCE)

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
# `cmake --install` builds nothing, and neither does CPack: scripts/package
# builds the two programs first, so packaging never rebuilds the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(KVO_PACKAGE_NAME kvostats-cli)
set(KVO_PACKAGE_CONTACT "kvostats maintainers <root@localhost>"
    CACHE STRING "Maintainer named in the .deb and .rpm")
set(KVO_INSTALL_COMPONENT programs)

function(kvo_compress_man_page page)
  set(source ${PROJECT_SOURCE_DIR}/doc/${page})
  set(compressed ${PROJECT_BINARY_DIR}/doc/${page}.gz)
  # -n leaves name and time out of the header, so equal pages give equal files.
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
                     COMMAND gzip -9 -n -c ${source} > ${compressed}
                     DEPENDS ${source}
                     COMMENT "Compressing manual page ${page}"
                     VERBATIM)
  set(KVO_MAN_PAGES ${KVO_MAN_PAGES} ${compressed} PARENT_SCOPE)
endfunction()

# The services and timers that write the OpenMetrics texts for node_exporter
# (the top users, and the incident counts of the snapshot store), the
# Prometheus rules that read them, and the service that ships every snapshot
# as JSON Lines to the log daemon (doc/shipping). Each service names its program where
# it is installed, so its text is made at install time, from the prefix of
# that installation; it takes the sandbox of
# doc/systemd/kvostats-sandbox.conf (its comment lines left out). systemd
# looks for units in lib/systemd/system under /usr and /usr/local alike,
# whatever the library directory of the system.
function(kvo_install_systemd_units component)
  set(source ${PROJECT_SOURCE_DIR}/doc/systemd)
  set(made ${PROJECT_BINARY_DIR}/systemd)
  install(CODE "
    set(KVO_NOVIX_TOP_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/novix-top\")
    set(KVO_READ_SNAPSHOT_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kvo-read-snapshot\")
    file(STRINGS \"${source}/kvostats-sandbox.conf\" sandbox REGEX \"^[^#]\")
    list(JOIN sandbox \"\\n\" KVO_UNIT_SANDBOX)
    foreach(unit kvostats-openmetrics kvostats-incidents)
      configure_file(\"${source}/\${unit}.service.in\" \"${made}/\${unit}.service\" @ONLY)
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
           FILES \"${made}/\${unit}.service\" \"${source}/\${unit}.timer\")
    endforeach()
    configure_file(\"${source}/kvostats-ship.service.in\" \"${made}/kvostats-ship.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
         FILES \"${made}/kvostats-ship.service\")
  " ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/prometheus/kvostats-rules.yml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/${KVO_PACKAGE_NAME}/prometheus ${component})
endfunction()

function(kvo_install_rules)
  include(GNUInstallDirs)
  set(component COMPONENT ${KVO_INSTALL_COMPONENT})
  set(programs novix-top kvo-read-snapshot)

  install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ${component})

  set(KVO_MAN_PAGES "")
  foreach(program IN LISTS programs)
    kvo_compress_man_page(${program}.1)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${KVO_MAN_PAGES})
  install(FILES ${KVO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 ${component})

  # Where Debian's and RHEL's packages of the shells look for the completions
  # that other packages bring.
  set(completions ${PROJECT_SOURCE_DIR}/doc/completions)
  install(FILES ${completions}/bash/novix-top ${completions}/bash/kvo-read-snapshot
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions ${component})
  install(FILES ${completions}/zsh/_novix-top ${completions}/zsh/_kvo-read-snapshot
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions ${component})
  install(FILES ${completions}/fish/novix-top.fish ${completions}/fish/kvo-read-snapshot.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d ${component})

  kvo_install_systemd_units("${component}")

  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KVO_PACKAGE_NAME} ${component})

  kvo_package_settings()
endfunction()

macro(kvo_package_settings)
  set(CPACK_GENERATOR DEB RPM)
  set(CPACK_PACKAGE_NAME ${KVO_PACKAGE_NAME})
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "kvostats")
  set(CPACK_PACKAGE_CONTACT "${KVO_PACKAGE_CONTACT}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KVO resource-usage statistics: top users and fault snapshots")
  set(CPACK_PACKAGE_DESCRIPTION
      "Command-line tools of the KVO resource-usage statistics suite for shared-hosting servers.
novix-top prints the current top users of the server as one JSON document;
kvo-read-snapshot shows the snapshots the statistics daemon writes when an
account hits one of its limits, as a text report, JSON, a timestamp list,
incident statistics or one captured SQL query.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Only the programs' component goes into the packages, whatever else a
  # dependency might install.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${KVO_INSTALL_COMPONENT};/")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_SOURCE_GENERATOR "")

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")

  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
  set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
  set(CPACK_RPM_PACKAGE_SUGGESTS bash-completion)
  # These directories belong to the filesystem, man, bash-completion, zsh,
  # fish and systemd packages.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
      /usr/share/man /usr/share/man/man1 /usr/share/bash-completion /usr/share/bash-completion/completions
      /usr/share/zsh /usr/share/zsh/site-functions /usr/share/fish /usr/share/fish/vendor_completions.d
      /usr/lib/systemd /usr/lib/systemd/system)
  # The .rpm's zsh functions go where RHEL's zsh reads them.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/RpmZshFunctions.cmake)
  # No /usr/lib/.build-id links: the package holds exactly the files above.
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")

  include(CPack)
endmacro()

cmake_language(DEFER CALL kvo_install_rules)
# The tests name the programs by generator expressions, so they may come first.
if(BUILD_TESTING)
  add_subdirectory(tests/packaging)
endif()
