cmake_minimum_required(VERSION 3.25)
# Runs the server-address check of the build on each case in a cmake of its
# own and compares accepted and refused with what each case expects.
set(accepted
  "https://vault.zorvic.app" "HTTPS://Vault.Example:8443/x" "http://127.0.0.1:8787" "http://localhost"
  "HTTP://LocalHost:80/" "http://127.5.6.7" "http://[::1]:8787/api")
set(refused
  "http://vault.zorvic.app" "http://10.0.0.1:8787" "http://localhost.evil.example" "http://127.0.0.1.evil.example"
  "http://user@vault.example" "ftp://127.0.0.1" "vault.zorvic.app" "")
foreach(expect accepted refused)
  foreach(address IN LISTS ${expect})
    file(WRITE "${WORK}/case.cmake" "include(\"${SOURCE}/cmake/ServerAddress.cmake\")\n"
                                    "zorvic_check_server_address(ZORVIC_DEFAULT_SERVER \"${address}\")\n")
    execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK}/case.cmake" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(expect STREQUAL "accepted" AND NOT rc EQUAL 0)
      message(FATAL_ERROR "\"${address}\" was refused")
    elseif(expect STREQUAL "refused" AND rc EQUAL 0)
      message(FATAL_ERROR "\"${address}\" was accepted")
    endif()
  endforeach()
endforeach()
