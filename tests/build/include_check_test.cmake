# The include check of the build (cmake/check_includes.cmake) on this tree
# and on a scratch copy of it with one include added at a time: an include
# outside the includer's links fails the check, naming the file and the
# include; one within them passes.
# Variables: RULES (the build's include_rules.cmake), SOURCE_DIR, CHECKER,
# WORK_DIR.
cmake_minimum_required(VERSION 3.25)

function(run_check root result_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DRULES=${RULES} -DSOURCE_DIR=${root} -P ${CHECKER}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

run_check(${SOURCE_DIR} result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the tree itself fails the include check:\n${output}")
endif()

# The scratch copy: every header and source of the folders the rules name.
include(${RULES})
set(tops "")
foreach(unit IN LISTS UNITS)
  foreach(file IN LISTS UNIT_${unit}_FILES)
    string(REGEX REPLACE "/.*" "" top ${file})
    list(APPEND tops ${top})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES tops)
file(REMOVE_RECURSE ${WORK_DIR})
foreach(top IN LISTS tops)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${top}/*.h ${SOURCE_DIR}/${top}/*.cpp)
  foreach(file IN LISTS files)
    cmake_path(GET file PARENT_PATH dir)
    file(COPY ${SOURCE_DIR}/${file} DESTINATION ${WORK_DIR}/${dir})
  endforeach()
endforeach()

# Cases: file|include added|what the check answers (pass, or the text its
# failure carries).
set(cases
  # A library reaching up: to the driver, to filter_scale, one layer up.
  "filters/bloom_filter.cpp|driver/variants.h|library filters may include filters, core"
  "filters/internal/bloom_layout.h|scale/adapters.h|library filters may include filters, core"
  "core/lookup2.h|filters/seeded_hash.h|library core may include core"
  # A library including a program's header.
  "driver/sweeps.cpp|tools/strhash_line.h|a library includes only library headers"
  # A program including a library it does not link, directly or through its
  # own header.
  "tools/make_keys.cpp|driver/key_set.h|program make_keys may include keygen, core"
  "tools/strhash_input.h|filters/seeded_hash.h|program strhash may include hashes, core"
  # Within the links, through another library: passes.
  "driver/variants.cpp|core/key_len.h|pass"
  "tools/strhash_input.h|hashes/hash_fn.h|pass")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  file(READ ${WORK_DIR}/${file} original)
  file(APPEND ${WORK_DIR}/${file} "#include \"${header}\"\n")
  run_check(${WORK_DIR} result output)
  file(WRITE ${WORK_DIR}/${file} "${original}")
  if(expected STREQUAL "pass")
    if(NOT result EQUAL 0)
      string(APPEND failures "${file} + ${header}: should pass, failed:\n${output}\n")
    endif()
  else()
    string(FIND "${output}" "${file}: #include \"${header}\"" named)
    string(FIND "${output}" "${expected}" told)
    if(result EQUAL 0 OR named EQUAL -1 OR told EQUAL -1)
      string(APPEND failures "${file} + ${header}: should fail naming the file, the include and "
                             "\"${expected}\"; exit ${result}:\n${output}\n")
    endif()
  endif()
endforeach()

# The copy restored passes again.
run_check(${WORK_DIR} result output)
if(NOT result EQUAL 0)
  string(APPEND failures "the restored copy fails:\n${output}\n")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
