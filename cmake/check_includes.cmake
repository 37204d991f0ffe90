# cmake -DRULES=include_rules.cmake -DSOURCE_DIR=root -P check_includes.cmake
#
# Fails with one line per include that leaves its target's bounds (see
# cmake/IncludeCheck.cmake): the file, the include and what it may include.
# File names in RULES are relative to SOURCE_DIR, so the rules of one tree
# can be checked against a copy of it.
cmake_minimum_required(VERSION 3.25)
include(${RULES})

# The library folder that holds path ("filters/x.h" -> filters), or "".
function(owner_of path out)
  set(best "")
  set(best_length 0)
  foreach(folder IN LISTS LIBRARY_FOLDERS)
    string(LENGTH "${folder}" length)
    if(path MATCHES "^${folder}/" AND length GREATER best_length)
      set(best ${folder})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(faults "")

# Checks file (relative to SOURCE_DIR) for unit; a program follows its
# includes of headers that belong to no library.
function(check_file unit file)
  get_property(done GLOBAL PROPERTY "checked_${unit}")
  if(file IN_LIST done)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY "checked_${unit}" ${file})
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*/[^\"]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    owner_of(${header} owner)
    set(fault "")
    if(owner)
      if(NOT owner IN_LIST UNIT_${unit}_ALLOWED)
        set(fault "${owner}/ is not among its links")
      endif()
    elseif(EXISTS ${SOURCE_DIR}/${header})
      if(UNIT_${unit}_KIND STREQUAL "library")
        set(fault "a library includes only library headers")
      else()
        check_file(${unit} ${header})
      endif()
    endif()
    if(fault)
      string(REPLACE ";" ", " allowed "${UNIT_${unit}_ALLOWED}")
      if(NOT allowed)
        set(allowed "no library")
      endif()
      set_property(GLOBAL APPEND_STRING PROPERTY include_faults
        "  ${file}: #include \"${header}\": ${fault} (${UNIT_${unit}_KIND} ${UNIT_${unit}_NAME} may include ${allowed})\n")
    endif()
  endforeach()
endfunction()

foreach(unit IN LISTS UNITS)
  foreach(file IN LISTS UNIT_${unit}_FILES)
    if(EXISTS ${SOURCE_DIR}/${file})
      check_file(${unit} ${file})
    endif()
  endforeach()
endforeach()

get_property(faults GLOBAL PROPERTY include_faults)
if(faults)
  message(FATAL_ERROR "Includes outside the includer's links (library folders: lower layers only):\n${faults}")
endif()
