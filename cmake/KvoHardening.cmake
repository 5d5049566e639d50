# The hardening a distribution builds its packages with (Debian's
# dpkg-buildflags with hardening=+all), for every binary of the build:
# - position-independent executables, so the loader places them at random;
# - stack canaries in every function with an array or an address taken
#   (-fstack-protector-strong), and probes for each page of a large stack
#   frame, so a frame cannot jump over the guard page (-fstack-clash-protection);
# - branch-target and shadow-stack instructions in our own code
#   (-fcf-protection, x86). The programs are not marked as fit for the
#   processor's control-flow enforcement: Debian 12's start-up files, the
#   static libdeflate and utf8proc and the shared zlib carry no such marks,
#   and forcing the mark would claim a protection the whole program does not
#   have;
# - checked variants of the C library's copying and formatting functions where
#   the compiler knows a buffer's size (_FORTIFY_SOURCE=2, which needs an
#   optimising build), for what ships: the libraries, Boost.JSON and the
#   programs (kvo_harden), not the tests and tools;
# - relocations read-only after start-up, every symbol bound at start-up
#   (-z relro -z now).
# tests/packaging checks the packaged programs with hardening-check.
# The sanitizer and fuzz builds leave out what conflicts with their runtimes.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported()

add_compile_options(-fstack-protector-strong)
check_cxx_compiler_flag(-fstack-clash-protection KVO_HAVE_STACK_CLASH_PROTECTION)
if(KVO_HAVE_STACK_CLASH_PROTECTION)
  add_compile_options(-fstack-clash-protection)
endif()
check_cxx_compiler_flag(-fcf-protection KVO_HAVE_CF_PROTECTION)
if(KVO_HAVE_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

if(NOT KVO_SANITIZE AND NOT KVO_FUZZ AND NOT KVO_TSAN)
  # Left to the user when the flags or the compiler already choose a level
  # (Ubuntu's GCC defines one itself): a second definition would only warn.
  set(CMAKE_REQUIRED_FLAGS -O2)
  check_cxx_source_compiles("#ifndef _FORTIFY_SOURCE\n#error none\n#endif\nint main() { return 0; }"
                            KVO_FORTIFY_SOURCE_PREDEFINED)
  unset(CMAKE_REQUIRED_FLAGS)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE} ${CMAKE_CXX_FLAGS_RELWITHDEBINFO} ${CMAKE_CXX_FLAGS_MINSIZEREL}")
  if(NOT KVO_FORTIFY_SOURCE_PREDEFINED AND NOT flags MATCHES "_FORTIFY_SOURCE")
    set(KVO_FORTIFY_SOURCE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
endif()

# The hardening that only shipped code gets, on TARGET's own sources.
function(kvo_harden target)
  if(KVO_FORTIFY_SOURCE)
    target_compile_definitions(${target} PRIVATE ${KVO_FORTIFY_SOURCE})
  endif()
endfunction()
