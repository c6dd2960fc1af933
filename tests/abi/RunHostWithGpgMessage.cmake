# Run as: cmake -DHOST=<msg_work_only_host> -DDATA=<tests/data> -P RunHostWithGpgMessage.cmake
# Encrypts a text to Alice's public key with gpg in a scratch home and
# hands it, as an inline armored message, to the C host with her secret key
# to decrypt. Exits 77 (skipped) when gpg is missing, and fails instead
# when QEL_REQUIRE_TOOLS is set (./dev test, CI).
find_program(GPG gpg)
find_program(GPGCONF gpgconf)
if(NOT GPG OR NOT GPGCONF)
  if(DEFINED ENV{QEL_REQUIRE_TOOLS} AND NOT "$ENV{QEL_REQUIRE_TOOLS}" STREQUAL "" AND NOT "$ENV{QEL_REQUIRE_TOOLS}" STREQUAL "0")
    message(FATAL_ERROR "gpg and gpgconf are required: missing")
  endif()
  message("gpg not found: skipped")
  cmake_language(EXIT 77)
endif()
set(text "The plan stays between us.")
# A short temporary folder, never the build tree: gpg-agent's socket lives
# in the home and a Unix socket path holds at most 107 bytes.
execute_process(COMMAND mktemp -d RESULT_VARIABLE rc OUTPUT_VARIABLE WORK OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR WORK STREQUAL "")
  message(FATAL_ERROR "no temporary folder")
endif()
file(MAKE_DIRECTORY ${WORK}/home)
file(CHMOD ${WORK}/home DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${WORK}/plain "${text}\n")
set(gpg ${GPG} --homedir ${WORK}/home --batch --no-tty --quiet)
execute_process(COMMAND ${gpg} --import ${DATA}/openpgp/alice.pub.asc RESULT_VARIABLE rc)
if(rc EQUAL 0)
  execute_process(COMMAND ${gpg} --trust-model always --armor --recipient alice@example.com
                          --output ${WORK}/plain.asc --encrypt ${WORK}/plain
                  RESULT_VARIABLE rc)
endif()
execute_process(COMMAND ${GPGCONF} --homedir ${WORK}/home --kill all)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${WORK})
  message(FATAL_ERROR "gpg could not encrypt the message")
endif()
file(READ ${WORK}/plain.asc armor)
string(REPLACE "\r\n" "\n" armor "${armor}")
string(REPLACE "\n" "\r\n" armor "${armor}")
file(WRITE ${WORK}/message.eml
  "From: Alice <alice@example.com>\r\n"
  "To: Alice <alice@example.com>\r\n"
  "Subject: Plan\r\n"
  "MIME-Version: 1.0\r\n"
  "Content-Type: text/plain; charset=us-ascii\r\n"
  "\r\n"
  "${armor}")
execute_process(COMMAND ${HOST} ${DATA}/openpgp/alice.pub.asc ${DATA}/openpgp/alice.sec.asc
                        ${WORK}/message.eml "${text}"
                RESULT_VARIABLE rc)
file(REMOVE_RECURSE ${WORK})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host failed: ${rc}")
endif()
