# A WireGuard key is 32 bytes in standard Base64: 43 characters of the alphabet and one "=".
# The 43rd character carries only 2 significant bits, so it must be one of A E I M Q U Y c g k o s w 0 4 8.
function(quenvar_check_wireguard_key key)
  string(LENGTH "${key}" len)
  if(NOT len EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
    message(FATAL_ERROR "QUENVAR_WG_SERVER_PUBLIC_KEY must be 44 characters of standard Base64 encoding 32 bytes, got '${key}'")
  endif()
endfunction()
