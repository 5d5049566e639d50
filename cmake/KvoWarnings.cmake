# Every warning the code is kept free of, with both compilers. They stay
# warnings in a plain build: a user's newer compiler, another optimisation
# level or a distribution's flags may bring new ones, which must not fail the
# build. scripts/build, scripts/test and CI turn them into errors with
# -DKVO_WERROR=ON.
option(KVO_WERROR "Treat compiler warnings as errors" OFF)

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
                    # A format string that is not a literal, with no arguments.
                    -Wformat -Wformat-security)
if(KVO_WERROR)
  add_compile_options(-Werror)
  # GCC 12 at -O3 sees overlapping copies inside libstdc++'s own std::string
  # assignment where there are none (GCC bug 105329): shown, never fatal.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-error=restrict)
  endif()
endif()

# libstdc++ 12 declares std::expected only for a compiler that announces the
# C++20 concepts level 202002L. Clang 16 implements what the header relies on
# (conditionally trivial special members) but still announces 201907L.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined)
endif()
