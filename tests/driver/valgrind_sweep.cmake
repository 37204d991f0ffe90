# A k sweep of bf on a small key file under valgrind: no memory error, no
# leak, and the run completes with its lines.
# Variables: VALGRIND, FILTER_BENCH, MAKE_KEYS, WORK_DIR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/run")
execute_process(COMMAND "${MAKE_KEYS}" --keys 3000 "${WORK_DIR}/all.bytes" RESULT_VARIABLE made OUTPUT_QUIET)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "make_keys failed: ${made}")
endif()
execute_process(
  COMMAND "${VALGRIND}" --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,possible
          "${FILTER_BENCH}" bf k
  WORKING_DIRECTORY "${WORK_DIR}/run"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "valgrind found errors (exit ${result}):\n${err}")
endif()
set(closing "Congrats! Mission -bf  changing k Complete! Press any key to continue...")
string(LENGTH "${closing}" closing_size)
string(LENGTH "${out}" size)
math(EXPR tail_at "${size} - ${closing_size}")
if(tail_at LESS 0)
  set(tail_at 0)
endif()
string(SUBSTRING "${out}" ${tail_at} -1 tail)
if(NOT tail STREQUAL closing)
  message(FATAL_ERROR "the sweep did not end with its closing text:\n${out}")
endif()
foreach(name query_speed_BF memory_access_BF fp_BF)
  file(STRINGS "${WORK_DIR}/run/${name}.stat" lines)
  list(LENGTH lines count)
  if(NOT count EQUAL 7)
    message(FATAL_ERROR "${name}.stat holds ${count} lines, not 7")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
