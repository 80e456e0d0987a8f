# Compiler and linker settings for every target of the project: the checking
# builds (sanitizers, warnings as errors; both off in a plain build), hardening,
# and file names independent of the checkout's place. Included once from the top
# CMakeLists.txt, before any target.

option(ZORVIC_WERROR "Treat warnings in the project's own code as errors" OFF)
set(ZORVIC_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address,undefined or thread")
set_property(CACHE ZORVIC_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")

if(ZORVIC_SANITIZE STREQUAL "address,undefined" OR ZORVIC_SANITIZE STREQUAL "thread")
  # Any report ends the program, so a test that meets one fails; the standard
  # library checks its own preconditions too.
  add_compile_options(-fsanitize=${ZORVIC_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all
                      -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${ZORVIC_SANITIZE})
  # Inline functions stay inside the binary that compiled them. Otherwise the
  # program exports its instrumented copies of libstdc++'s inline members and
  # the libraries it loads bind to them: JavaScriptCore then releases its own
  # std::shared_ptr through this program's copy, whose vptr check cannot see the
  # library's types and stops the program in WebKit's teardown.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
elseif(ZORVIC_SANITIZE STREQUAL "")
  # Hardening of everything built, the shipped program first: stack canaries,
  # stack clash probes, checked string and memory functions (which need an
  # optimised build), a position-independent executable, and relocations made
  # read-only before main (full RELRO). The sanitizers bring checks of their own
  # and do not mix with the checked functions, so a sanitized build leaves these
  # out.
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
else()
  message(FATAL_ERROR "ZORVIC_SANITIZE is \"address,undefined\", \"thread\" or empty, not \"${ZORVIC_SANITIZE}\"")
endif()

# A fuzzing build: every file instrumented for libFuzzer's coverage (the fuzz
# targets link its driver, fuzz/CMakeLists.txt).
if(ZORVIC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZORVIC_FUZZ needs clang (libFuzzer); see scripts/run-fuzz")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# File names compiled into the binaries (crash locations, assertion texts,
# debug information) start at a fixed name instead of the checkout's path, so
# neither the program nor the tests depend on where the checkout lives. Under
# gdb: `set substitute-path zorvic <checkout>`.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=zorvic)
cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${PROJECT_BINARY_DIR}" NORMALIZE binary_inside_source)
if(NOT binary_inside_source)
  add_compile_options(-ffile-prefix-map=${PROJECT_BINARY_DIR}=zorvic-build)
endif()
