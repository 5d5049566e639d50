# Boost.JSON, compiled here from its own sources (one translation unit of
# <boost/json/src.hpp>) instead of linked from the distribution's archive, so
# that it gets this build's flags: the hardening of cmake/KvoHardening.cmake
# (Debian 12's libboost_json.a has no control-flow markings) and the
# sanitizers' instrumentation. It is linked statically into the programs, as
# cmake/Packaging.cmake explains. Boost's headers are system headers, so its
# code is not held to this project's warnings.
set(source ${PROJECT_BINARY_DIR}/boost_json/boost_json.cc)
file(CONFIGURE OUTPUT ${source} CONTENT "#include <boost/json/src.hpp>\n")
add_library(kvo_boost_json STATIC ${source})
target_link_libraries(kvo_boost_json PUBLIC Boost::headers)
# No automatic linking of a prebuilt Boost.JSON library.
target_compile_definitions(kvo_boost_json PUBLIC BOOST_JSON_NO_LIB)
kvo_harden(kvo_boost_json)
