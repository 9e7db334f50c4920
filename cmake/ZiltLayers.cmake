# One static library per source folder. Each library exposes only its own
# headers (through an include root of links made here), so a target sees the
# headers of the libraries it links and nothing else: an include that reaches
# up a layer fails to compile.
#
# zilt_layer(TARGET FOLDER [ROOT dir] [DEPS targets...] [PRIVATE_DEPS targets...] [EXTRA_SOURCES files...])
#   FOLDER is relative to ROOT (src/ unless given) and is also the prefix of
#   the headers' include paths ("platform/hotkey/hotkeys.hpp").
function(zilt_layer name folder)
  cmake_parse_arguments(L "" "ROOT" "DEPS;PRIVATE_DEPS;EXTRA_SOURCES" ${ARGN})
  if(NOT L_ROOT)
    set(L_ROOT ${CMAKE_SOURCE_DIR}/src)
  endif()
  set(dir ${L_ROOT}/${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.hpp)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header ${headers})
    get_filename_component(file_name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${file_name} SYMBOLIC)
  endforeach()
  if(sources OR L_EXTRA_SOURCES)
    add_library(${name} STATIC ${sources} ${L_EXTRA_SOURCES})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()
