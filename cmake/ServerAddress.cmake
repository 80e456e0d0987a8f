# zorvic_check_server_address(<name> <address>): stops the configuration when a
# built-in server address would send the log-in in the clear: an http address
# is accepted only for this computer (localhost, 127.x.y.z or [::1], with any
# port and path), any other must be https. Scheme and host are compared
# without regard to case, as the URL parser does.
function(zorvic_check_server_address name address)
  string(STRIP "${address}" text)
  string(TOLOWER "${text}" text)
  if(text MATCHES "^https://")
    return()
  endif()
  if(text MATCHES "^http://")
    if(text MATCHES "^http://(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])(:[0-9]*)?([/?#].*)?$")
      return()
    endif()
    message(FATAL_ERROR "${name} is \"${address}\": an http address is only allowed for this computer "
                        "(localhost, 127.x.y.z or [::1]); use https:// for a remote server")
  endif()
  message(FATAL_ERROR "${name} is \"${address}\": the address must start with https:// "
                      "(or http:// for this computer)")
endfunction()
