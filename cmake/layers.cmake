# The layers and their include folders.
#
# Each library of the tree includes "folder/file.h" headers. Its include folder is its own: a
# folder in the build tree holding one link to the library's source folder (or to the few headers
# it offers), so that a library sees only the headers of the libraries it links, and a header of
# a layer above it is not found.
#
# quill_include_folder(TARGET [HEADERS file ...])
#   Gives TARGET, declared in the current source folder, its include folder: the whole source
#   folder, or only the named headers of it (a header-only interface of a library).
function(quill_include_folder target)
  cmake_parse_arguments(I "" "" "HEADERS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  if(I_HEADERS)
    foreach(header IN LISTS I_HEADERS)
      file(MAKE_DIRECTORY ${root}/${folder})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
    list(TRANSFORM I_HEADERS PREPEND ${folder}/)
    set_property(TARGET ${target} PROPERTY QUILL_OFFERED ${I_HEADERS})
  else()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
    set_property(TARGET ${target} PROPERTY QUILL_OFFERED ${folder}/)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# The libraries a target links, itself included, directly or through others: the layer graph as
# the links declare it.
function(quill_linked_closure target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo next)
    if(next IN_LIST seen OR NOT TARGET ${next})
      continue()
    endif()
    get_target_property(imported ${next} IMPORTED)
    if(imported)
      continue()
    endif()
    list(APPEND seen ${next})
    get_target_property(type ${next} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${next} LINK_LIBRARIES)
    endif()
    get_target_property(interface_links ${next} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface_links)
      if(link AND NOT link MATCHES "-NOTFOUND$" AND TARGET ${link})
        list(APPEND todo ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# quill_include_direction_check(LAYERS target ...)
#   Writes the layer graph for the include check (cmake/include_direction.cmake): for each
#   library, its source folder and the headers it may include, those its linked libraries offer.
#   The check runs with every build and as the test include_direction; so does the engine
#   record's owner check over the same folders.
function(quill_include_direction_check)
  cmake_parse_arguments(C "" "" "LAYERS" ${ARGN})
  set(graph "")
  set(sources "")
  foreach(layer IN LISTS C_LAYERS)
    get_target_property(dir ${layer} SOURCE_DIR)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
    quill_linked_closure(${layer} linked)
    set(allowed "")
    foreach(library IN LISTS linked)
      get_target_property(offered ${library} QUILL_OFFERED)
      if(offered)
        list(APPEND allowed ${offered})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    list(JOIN allowed "," allowed)
    string(APPEND graph "${layer}|${folder}|${allowed}\n")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
    list(APPEND sources ${files})
  endforeach()
  set(graph_file ${CMAKE_BINARY_DIR}/include-check/layers.txt)
  file(CONFIGURE OUTPUT ${graph_file} CONTENT "${graph}")
  set(check ${CMAKE_SOURCE_DIR}/cmake/include_direction.cmake)
  set(stamp ${CMAKE_BINARY_DIR}/include-check/passed)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DGRAPH=${graph_file} -P ${check}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${check} ${graph_file} ${sources}
    COMMENT "Checking that every include runs down the layers"
    VERBATIM)
  add_custom_target(include_direction_check ALL DEPENDS ${stamp})

  # The owner check over the same folders (cmake/engine_owners.cmake): each part of the engine
  # record is written by its owner alone.
  set(owners ${CMAKE_SOURCE_DIR}/cmake/engine_owners.cmake)
  set(owners_stamp ${CMAKE_BINARY_DIR}/include-check/owners-passed)
  add_custom_command(OUTPUT ${owners_stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DGRAPH=${graph_file} -P ${owners}
    COMMAND ${CMAKE_COMMAND} -E touch ${owners_stamp}
    DEPENDS ${owners} ${graph_file} ${sources}
    COMMENT "Checking that each part of the engine record is written by its owner"
    VERBATIM)
  add_custom_target(engine_owner_check ALL DEPENDS ${owners_stamp})
endfunction()
