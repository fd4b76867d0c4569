# The core's BIP-39 English word table, generated from the page's public/bip39-en.js at configure
# time and checked against the SHA-256 of the canonical list (one word per line, final line feed).
set(CORVL_BIP39_JS ${CMAKE_SOURCE_DIR}/public/bip39-en.js)
set(CORVL_BIP39_SHA256 2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CORVL_BIP39_JS})

file(READ ${CORVL_BIP39_JS} _bip39_js)
string(REGEX MATCHALL "\"[a-z]+\"" _bip39_quoted "${_bip39_js}")
list(LENGTH _bip39_quoted _bip39_count)
set(_bip39_words ${_bip39_quoted})
list(TRANSFORM _bip39_words REPLACE "\"" "")
string(JOIN "\n" _bip39_canonical ${_bip39_words})
string(APPEND _bip39_canonical "\n")
string(SHA256 _bip39_hash "${_bip39_canonical}")
if(NOT _bip39_count EQUAL 2048 OR NOT _bip39_hash STREQUAL CORVL_BIP39_SHA256)
  message(FATAL_ERROR "public/bip39-en.js is not the BIP-39 English list (${_bip39_count} words, sha256 ${_bip39_hash})")
endif()
string(JOIN ",\n" _bip39_body ${_bip39_quoted})
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/bip39_words.inc
  CONTENT "// Generated from public/bip39-en.js; do not edit.\n${_bip39_body}\n")
