# Settings of the checking builds, for every target of the project. Both are off
# in a plain build, which they leave as it is.

option(ZORVIC_WERROR "Treat warnings in the project's own code as errors" OFF)
set(ZORVIC_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address,undefined or thread")
set_property(CACHE ZORVIC_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")

if(ZORVIC_SANITIZE STREQUAL "address,undefined" OR ZORVIC_SANITIZE STREQUAL "thread")
  # Any report ends the program, so a test that meets one fails; the standard
  # library checks its own preconditions too.
  add_compile_options(-fsanitize=${ZORVIC_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all
                      -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${ZORVIC_SANITIZE})
elseif(NOT ZORVIC_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZORVIC_SANITIZE is \"address,undefined\", \"thread\" or empty, not \"${ZORVIC_SANITIZE}\"")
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
