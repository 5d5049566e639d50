# Each source folder is one library: every `*.cc` except tests, benchmarks and
# `main.cc` goes into it; every `*_test.cc` becomes its own test executable, so
# a reader finds a behaviour's test beside the file that implements it.
include(GoogleTest)

function(kvo_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER sources EXCLUDE REGEX "(_test|_perftest|/main)\\.cc$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
  endif()
  kvo_tests(${name})
endfunction()

function(kvo_tests lib)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(test_source IN LISTS tests)
    get_filename_component(test_name ${test_source} NAME_WE)
    add_executable(${test_name} ${test_source})
    target_link_libraries(${test_name} PRIVATE ${lib} kvo_test_support GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 30)
  endforeach()
endfunction()

# A program: `main.cc` of the current folder linked with the folder's library.
function(kvo_program name lib)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
    add_executable(${name} main.cc)
    target_link_libraries(${name} PRIVATE ${lib})
  endif()
endfunction()
