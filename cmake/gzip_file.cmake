# Compresses IN into OUT as Debian wants its documentation compressed
# (gzip -9n: the best compression, no name or time stamp inside, so that
# the same input gives the same bytes) (cmake -P, with GZIP the program).
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND "${GZIP}" -9n -c "${IN}" OUTPUT_FILE "${OUT}.new" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}.new")
  message(FATAL_ERROR "${GZIP} -9n ${IN} failed: ${rc}")
endif()
file(RENAME "${OUT}.new" "${OUT}")
