# filter_bench_library(NAME SOURCES src... [LINKS lib...]): the library
# target filter_bench_NAME with its alias FilterBench::NAME (the name every
# target links, in this tree as in an installed one) and the source root as
# its include directory, so headers are included as "folder/header.h".
function(filter_bench_library name)
  cmake_parse_arguments(PARSE_ARGV 1 lib "" "" "SOURCES;LINKS")
  add_library(filter_bench_${name} STATIC ${lib_SOURCES})
  add_library(FilterBench::${name} ALIAS filter_bench_${name})
  target_include_directories(filter_bench_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  # Read by the include check (cmake/IncludeCheck.cmake).
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(filter_bench_${name} PROPERTIES FILTER_BENCH_FOLDER ${folder})
  if(lib_LINKS)
    target_link_libraries(filter_bench_${name} PUBLIC ${lib_LINKS})
  endif()
endfunction()
