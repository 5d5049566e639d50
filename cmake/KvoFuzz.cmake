# The fuzz build, -DKVO_FUZZ=ON with clang (libFuzzer is clang's): the
# libraries of the normal build, instrumented for coverage and built with the
# sanitizers (cmake/KvoSanitize.cmake), and the libFuzzer targets of fuzz/
# linked against them. scripts/fuzz configures it into build-fuzz/ and runs
# the targets.
option(KVO_FUZZ "Build the libFuzzer targets of fuzz/ (clang only)" OFF)

if(KVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KVO_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++-16")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A fuzz target: <name>.cc of the current folder with LLVMFuzzerTestOneInput
# and the shared fuzz_support.cc, linked with libFuzzer's main and LIBS. The
# binary lands at the top of the build tree: <build>/<name>.
function(kvo_fuzz_target name)
  add_executable(${name} ${name}.cc fuzz_support.cc)
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  add_dependencies(fuzz_targets ${name})
endfunction()
