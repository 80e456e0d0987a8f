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
