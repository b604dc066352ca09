# Puts the program's icon at OUT: SOURCE when the window's icon exists, else the
# fallback drawing kept as base64 text in FALLBACK.
if(EXISTS "${SOURCE}")
  file(COPY_FILE "${SOURCE}" "${OUT}")
else()
  message(STATUS "Program icon ${SOURCE} not found; the installer carries the fallback icon")
  find_program(BASE64 base64 REQUIRED)
  execute_process(COMMAND "${BASE64}" -d "${FALLBACK}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Could not decode ${FALLBACK}")
  endif()
endif()
