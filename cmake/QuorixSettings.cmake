# Values the library shares with the reference service. The defaults are development values:
# a production build sets every one of them on the command line. The service is built from the
# same cache, so a default build talks to a default service.
set(QUORIX_SERVICE_HOST "localhost" CACHE STRING "Service host name")
set(QUORIX_SERVICE_PORT 8888 CACHE STRING "Service TCP port")
set(QUORIX_REQUEST_PASSPHRASE "quorix-development-request-passphrase-0123456789abcdef0123456789"
    CACHE STRING "64 characters; derives the request payload cipher key")
set(QUORIX_REQUEST_IV "quorix-dev-iv-16" CACHE STRING "16 characters; request payload IV")
set(QUORIX_REQUEST_ALPHABET "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
    CACHE STRING "58 distinct characters; Base58 of the request payload and signature")
set(QUORIX_SIGNING_KEY "quorix-development-signing-key-0"
    CACHE STRING "32 characters; HMAC-SHA256 key of the request signature")
set(QUORIX_DESCRIPTION_PASSPHRASE "quorix-development-description-passphrase-0123456789abcdef012345"
    CACHE STRING "64 characters; derives the key that decrypts the SRTP key material")
set(QUORIX_STREAM_KEY_ALPHABET "ABCDEFGHJKLMNPQRSTUVWXYZ123456789abcdefghijkmnopqrstuvwxyz"
    CACHE STRING "58 distinct characters; Base58 of the a=key value")
set(QUORIX_PACKET_INDEX_ALPHABET "zyxwvutsrqponmkjihgfedcbaZYXWVUTSRQPNMLKJHGFEDCBA987654321"
    CACHE STRING "58 distinct characters; Base58 of the a=num value")

function(quorix_check_setting name length)
  string(LENGTH "${${name}}" actual)
  if(NOT actual EQUAL ${length})
    message(FATAL_ERROR "${name} must be ${length} characters, not ${actual}")
  endif()
endfunction()
quorix_check_setting(QUORIX_REQUEST_PASSPHRASE 64)
quorix_check_setting(QUORIX_REQUEST_IV 16)
quorix_check_setting(QUORIX_REQUEST_ALPHABET 58)
quorix_check_setting(QUORIX_SIGNING_KEY 32)
quorix_check_setting(QUORIX_DESCRIPTION_PASSPHRASE 64)
quorix_check_setting(QUORIX_STREAM_KEY_ALPHABET 58)
quorix_check_setting(QUORIX_PACKET_INDEX_ALPHABET 58)

set(QUORIX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${QUORIX_GENERATED_DIR}/quorix_build_settings.h @ONLY)
