# cmake -DFILE=<path> -DSHA256=<hex> -P check_sha256.cmake
# Fails unless the file exists and has the given SHA-256.
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "Missing ${FILE}")
endif()
file(SHA256 "${FILE}" _kv_actual)
if(NOT _kv_actual STREQUAL SHA256)
  message(FATAL_ERROR "${FILE} has SHA-256 ${_kv_actual}, expected ${SHA256}: refusing to build it in")
endif()
