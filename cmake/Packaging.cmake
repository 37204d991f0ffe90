# Installation: the libraries, their public headers, the CMake package
# FilterBench (find_package(FilterBench CONFIG)) and the pkg-config file
# filter_bench.pc. `cmake --install BUILD --prefix P` writes
#
#   P/include/filter_bench/<folder>/<header>.h   headers, one folder per library
#   P/lib/libfilter_bench_<name>.a               one archive per library
#   P/lib/cmake/FilterBench/                     package, targets FilterBench::<name>,
#                                                filter_scale_program()
#   P/lib/pkgconfig/filter_bench.pc
#   P/share/doc/filter_bench/LICENSE
#
# Headers keep the paths they include each other by ("hashes/hash_fn.h"), so
# include/filter_bench is the one include directory a consumer gets.
# Consumers see only the exported names: a target of their own called
# `hashes` does not collide with ours.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FILTER_BENCH_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/filter_bench)
set(FILTER_BENCH_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/FilterBench)
set(FILTER_BENCH_PC_LIBS "")
set(FILTER_BENCH_TARGETS "")

# One row of the table below: installs TARGET as FilterBench::NAME (archive
# libfilter_bench_NAME.a) with HEADERS, paths relative to the source root. A
# library used only inside the others' archives still needs a row, with no
# HEADERS. CMAKE_ONLY: left out of filter_bench.pc (a library that links
# Debian packages' libraries of its own, which the .pc file does not name).
function(filter_bench_export target)
  cmake_parse_arguments(PARSE_ARGV 1 row "CMAKE_ONLY" "NAME" "HEADERS")
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${row_NAME})
  set(FILTER_BENCH_TARGETS ${FILTER_BENCH_TARGETS} FilterBench::${row_NAME} PARENT_SCOPE)
  # Each folder names the source root as its include directory: that holds
  # in the build tree only; installed targets get include/filter_bench from
  # the file set below.
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(build_dirs "")
  foreach(dir IN LISTS dirs)
    if(dir MATCHES "^\\$<")
      list(APPEND build_dirs "${dir}")
    else()
      list(APPEND build_dirs "$<BUILD_INTERFACE:${dir}>")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${build_dirs}")
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set_target_properties(${target} PROPERTIES OUTPUT_NAME filter_bench_${row_NAME})
    if(NOT row_CMAKE_ONLY)
      set(FILTER_BENCH_PC_LIBS "-lfilter_bench_${row_NAME} ${FILTER_BENCH_PC_LIBS}" PARENT_SCOPE)
    endif()
  endif()
  target_compile_features(${target} ${scope} cxx_std_20)
  set(header_rule "")
  if(row_HEADERS)
    target_sources(${target} ${scope}
      FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${row_HEADERS})
    set(header_rule FILE_SET HEADERS DESTINATION ${FILTER_BENCH_INCLUDE_DIR})
  endif()
  install(TARGETS ${target} EXPORT FilterBenchTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ${header_rule})
endfunction()

# The exported libraries, lowest first (a row's link libraries must be rows
# above it); the headers are everything a consumer's #include reaches.
filter_bench_export(filter_bench_core NAME core
  HEADERS core/lookup2.h core/prime_table.h core/key_len.h core/byte_order.h)
filter_bench_export(filter_bench_hashes NAME hashes
  HEADERS hashes/hash_fn.h hashes/registry.h hashes/classic_hashes.h hashes/jenkins_hashes.h
          hashes/table_hashes.h hashes/digest_hashes.h hashes/md5.h hashes/sha1.h)
filter_bench_export(filter_bench_filters NAME filters
  HEADERS filters/bloom_filter.h filters/onemem_filter.h filters/twinbit_filter.h filters/filter_face.h
          filters/seeded_hash.h filters/bulk_impl.h filters/membership_filter.h
          filters/filter_memory.h filters/key_span.h)
filter_bench_export(filter_bench_offset_filters NAME offset_filters
  HEADERS offset_filters/offset_filter.h offset_filters/filter_hashes.h)
# filter_scale as a library, for a program of another project that measures
# its own filter beside the project's (scale/user_filter.h): the key
# generator, the peers of peers/ where they are built (their designs stay
# inside, no header) and the measuring code with its program.
filter_bench_export(filter_bench_keygen NAME keygen CMAKE_ONLY
  HEADERS keygen/key_generator.h)
if(TARGET filter_bench_peers)
  filter_bench_export(filter_bench_peers NAME peers CMAKE_ONLY)
endif()
filter_bench_export(filter_bench_scale NAME scale CMAKE_ONLY
  HEADERS scale/user_filter.h scale/adapter_face.h scale/filter_cell.h scale/program.h scale/runs.h
          scale/machine.h scale/measure.h scale/perf_counters.h scale/query_stream.h scale/regimes.h
          scale/fp_interval.h scale/fp_models.h scale/rounds.h scale/thread_rows.h scale/threaded_series.h
          scale/threads.h)

# filter_scale_program(), for a program with rows of its own: written with
# this build's compiler and the flags of its build type (Release when none
# is given, as the main preset builds), installed beside the package and
# defined here too for a project that adds this tree.
set(FILTER_BENCH_SCALE_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
if(NOT FILTER_BENCH_SCALE_BUILD_TYPE)
  set(FILTER_BENCH_SCALE_BUILD_TYPE Release)
endif()
string(TOUPPER "${FILTER_BENCH_SCALE_BUILD_TYPE}" build_type_upper)
string(STRIP "${CMAKE_CXX_FLAGS_${build_type_upper}}" FILTER_BENCH_SCALE_FLAGS)
configure_file(cmake/FilterScaleProgram.cmake.in ${PROJECT_BINARY_DIR}/FilterScaleProgram.cmake @ONLY)
include(${PROJECT_BINARY_DIR}/FilterScaleProgram.cmake)

install(EXPORT FilterBenchTargets
  NAMESPACE FilterBench::
  FILE FilterBenchTargets.cmake
  DESTINATION ${FILTER_BENCH_CMAKE_DIR})
configure_package_config_file(cmake/FilterBenchConfig.cmake.in
  ${PROJECT_BINARY_DIR}/FilterBenchConfig.cmake
  INSTALL_DESTINATION ${FILTER_BENCH_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/FilterBenchConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/FilterBenchConfig.cmake
              ${PROJECT_BINARY_DIR}/FilterBenchConfigVersion.cmake
              ${PROJECT_BINARY_DIR}/FilterScaleProgram.cmake
  DESTINATION ${FILTER_BENCH_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so the tree can be
# installed anywhere (cmake --install --prefix) or moved afterwards.
file(RELATIVE_PATH FILTER_BENCH_PC_TO_PREFIX
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" FILTER_BENCH_PC_TO_PREFIX "${FILTER_BENCH_PC_TO_PREFIX}")
string(STRIP "${FILTER_BENCH_PC_LIBS}" FILTER_BENCH_PC_LIBS)
configure_file(cmake/filter_bench.pc.in ${PROJECT_BINARY_DIR}/filter_bench.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/filter_bench.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
