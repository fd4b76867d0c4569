# Build step of the program with the sandbox relay as its built-in server: asks the sandbox for
# its relay address, then writes OUT_DIR/builtin_server.cpp and OUT_DIR/index.br (index.html with
# that address filled in). Inputs: SANDBOX, PACK, INDEX, OUT_DIR, CARD_DOMAIN.
execute_process(COMMAND ${SANDBOX} --relay-address OUTPUT_VARIABLE relay OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT relay MATCHES "^[A-Za-z0-9.@_-]+$")
  message(FATAL_ERROR "the sandbox did not name its relay address (${rc}): '${relay}'")
endif()
file(WRITE ${OUT_DIR}/builtin_server.cpp.new
  "// Generated: the sandbox relay as the built-in server.\n"
  "#include \"nym/server_address.hpp\"\n\n"
  "namespace corvl {\n\nstd::string builtin_server_address() { return \"${relay}\"; }\n\n}  // namespace corvl\n")
configure_file(${OUT_DIR}/builtin_server.cpp.new ${OUT_DIR}/builtin_server.cpp COPYONLY)
execute_process(COMMAND ${PACK} compress ${OUT_DIR}/index.br --define CORVL_BUILTIN_SERVER=${relay}
                        --define CORVL_CARD_CHECKOUT_DOMAIN=${CARD_DOMAIN} ${INDEX}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "index.html could not be packed for the sandbox server")
endif()
