# The include check: a library includes headers of its own folder and of the
# libraries it links (directly or through them); a program includes headers
# of the libraries it links and headers of the tree that belong to no
# library (which are then checked as part of the program). Every target sees
# the whole source root as its include directory, so the compiler alone
# would accept any "folder/header.h"; the target include_check (built with
# ALL) runs cmake/check_includes.cmake over the files and fails the build on
# an include outside these bounds.
#
# filter_bench_include_check() is called once, after every folder is added:
# it writes the bounds of each target to include_rules.cmake in the build
# tree.

# The libraries of ours that target links, directly or through others.
function(_filter_bench_reach target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo current)
    get_target_property(links ${current} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      if(NOT TARGET ${link})
        continue()
      endif()
      get_target_property(real ${link} ALIASED_TARGET)
      if(NOT real)
        set(real ${link})
      endif()
      get_target_property(folder ${real} FILTER_BENCH_FOLDER)
      if(folder AND NOT real IN_LIST seen)
        list(APPEND seen ${real})
        list(APPEND todo ${real})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_filter_bench_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _filter_bench_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(filter_bench_include_check)
  set(root ${PROJECT_SOURCE_DIR})
  _filter_bench_targets(${root} targets)
  set(rules "# Written by cmake/IncludeCheck.cmake: the include bounds of each target.\n")
  set(libraries "")
  set(folders "")
  set(units "")
  set(watched "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(folder ${target} FILTER_BENCH_FOLDER)
    if(folder)
      list(APPEND libraries ${target})
      list(APPEND folders ${folder})
    elseif(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    _filter_bench_reach(${target} reach)
    set(allowed "")
    foreach(lib IN LISTS reach)
      get_target_property(lib_folder ${lib} FILTER_BENCH_FOLDER)
      list(APPEND allowed ${lib_folder})
    endforeach()
    set(files "")
    if(folder)
      # Every file of the folder, listed in the target or not.
      list(PREPEND allowed ${folder})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${root}
           ${root}/${folder}/*.h ${root}/${folder}/*.cpp)
      list(APPEND files ${found})
      set(kind library)
    else()
      get_target_property(source_dir ${target} SOURCE_DIR)
      get_target_property(sources ${target} SOURCES)
      foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
        cmake_path(IS_PREFIX root ${path} NORMALIZE inside)
        if(inside AND EXISTS ${path})
          cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${root})
          list(APPEND files ${path})
          # The program's own headers sit beside its sources.
          cmake_path(GET path PARENT_PATH dir)
          file(GLOB found CONFIGURE_DEPENDS RELATIVE ${root} ${root}/${dir}/*.h)
          list(APPEND watched ${found})
        endif()
      endforeach()
      set(kind program)
    endif()
    list(REMOVE_DUPLICATES allowed)
    list(APPEND watched ${files})
    list(APPEND units ${target})
    string(REGEX REPLACE "^filter_bench_" "" shown ${target})
    string(APPEND rules "set(UNIT_${target}_KIND ${kind})\n"
                        "set(UNIT_${target}_NAME ${shown})\n"
                        "set(UNIT_${target}_ALLOWED \"${allowed}\")\n"
                        "set(UNIT_${target}_FILES \"${files}\")\n")
  endforeach()
  string(APPEND rules "set(LIBRARY_FOLDERS \"${folders}\")\n" "set(UNITS \"${units}\")\n")
  set(rules_file ${PROJECT_BINARY_DIR}/include_rules.cmake)
  file(WRITE ${rules_file} "${rules}")
  set_property(GLOBAL PROPERTY FILTER_BENCH_INCLUDE_RULES ${rules_file})

  list(REMOVE_DUPLICATES watched)
  list(TRANSFORM watched PREPEND ${root}/)
  set(stamp ${PROJECT_BINARY_DIR}/include_check.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DRULES=${rules_file} -DSOURCE_DIR=${root}
            -P ${root}/cmake/check_includes.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${watched} ${rules_file} ${root}/cmake/check_includes.cmake
    COMMENT "Checking includes against each target's links"
    VERBATIM)
  add_custom_target(include_check ALL DEPENDS ${stamp})
endfunction()
