# Writes what `PROGRAM --print-WHAT` prints to OUT (cmake -P).
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND "${PROGRAM}" --print-${WHAT}
                OUTPUT_FILE "${OUT}.new" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}.new")
  message(FATAL_ERROR "${PROGRAM} --print-${WHAT} failed: ${rc}")
endif()
file(RENAME "${OUT}.new" "${OUT}")
