cmake_minimum_required(VERSION 3.25)
# Writes the manual pages (cmake -P): each scdoc source with the version filled
# in, gripperctl's with the commands and options it prints of itself, turned
# into roff by scdoc and compressed as Debian wants them (gzip -9n: no name or
# time in the header, so the same source gives the same bytes).
# Variables: SCDOC, GZIP, GRIPPERCTL, SOURCE_DIR, OUT, VERSION.
execute_process(COMMAND ${GRIPPERCTL} _manual OUTPUT_VARIABLE reference RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gripperctl _manual failed: ${failed}")
endif()
string(STRIP "${reference}" reference)

foreach(page gripperd.8 gripperctl.1)
  file(READ ${SOURCE_DIR}/${page}.scd text)
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
  string(REPLACE "@REFERENCE@" "${reference}" text "${text}")
  file(WRITE ${OUT}/${page}.scd "${text}")
  execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUT}/${page}.scd OUTPUT_FILE ${OUT}/${page}
                  RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "scdoc ${page}.scd: ${why}")
  endif()
  execute_process(COMMAND ${GZIP} -9nf ${OUT}/${page} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()
