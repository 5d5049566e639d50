# Run by CPack on the staged files of each package, before it builds it. The
# zsh of Debian and Ubuntu reads the functions that packages bring from
# share/zsh/vendor-completions, which is where they are installed; the zsh of
# RHEL and its kin reads share/zsh/site-functions only, so the .rpm holds them
# there.
if(CPACK_GENERATOR STREQUAL "RPM")
  set(zsh_share "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/zsh")
  if(NOT IS_DIRECTORY "${zsh_share}/vendor-completions")
    message(FATAL_ERROR "no zsh functions staged in ${zsh_share}/vendor-completions")
  endif()
  file(RENAME "${zsh_share}/vendor-completions" "${zsh_share}/site-functions")
endif()
