# The sanitizer build, -DKVO_SANITIZE=ON: every target (libraries, programs,
# unit and end-to-end tests) built with AddressSanitizer (LeakSanitizer
# included) and UndefinedBehaviorSanitizer, with the standard library's own
# bounds checks. A finding ends the process that makes it, so the test that
# ran it fails; scripts/sanitize also collects every report the run wrote.
option(KVO_SANITIZE "Build with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer" OFF)

if(KVO_SANITIZE)
  set(KVO_SANITIZE_FLAGS
      -fsanitize=address,undefined
      # A double converted to an integer it does not fit is undefined too,
      # but not part of "undefined" with GCC.
      -fsanitize=float-cast-overflow
      -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${KVO_SANITIZE_FLAGS})
  # Warnings stay errors in the normal build of the same sources; on
  # instrumented code GCC's flow analysis reports false ones (a value "may be
  # used uninitialized" inside libstdc++'s <regex>), so here they only warn.
  add_compile_options(-Wno-error)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(${KVO_SANITIZE_FLAGS})
endif()

# The thread-sanitizer build, -DKVO_TSAN=ON: every target built with
# ThreadSanitizer, for the tests of code that runs on several threads (the
# snapshot scan's readers, the helper runner's pipe readers). It cannot be
# combined with KVO_SANITIZE.
option(KVO_TSAN "Build with ThreadSanitizer" OFF)

if(KVO_TSAN)
  if(KVO_SANITIZE)
    message(FATAL_ERROR "KVO_TSAN and KVO_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-error)
  add_link_options(-fsanitize=thread)
endif()
