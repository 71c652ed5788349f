# Helpers that build one layer from every source file in its folder, so that adding a unit needs no
# build edit.

# lockwarden_layer(NAME [EXCLUDE file...] DEPS lib...): a static library of the folder's *.cpp.
function(lockwarden_layer name)
  cmake_parse_arguments(L "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# lockwarden_test(NAME DIR folder DEPS lib...): one GoogleTest executable of folder/*.cpp, run by CTest.
function(lockwarden_test name)
  cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main)
  # Each executable runs in a folder of its own, so files that tests make in the current folder
  # never meet another executable's when CTest runs them side by side.
  set(work ${CMAKE_BINARY_DIR}/tests/work/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${work})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LOCKWARDEN_CLOCK=instant"
    TIMEOUT 900
    # Tests of several layers create and remove the logs of the one program folder (build/bin).
    RESOURCE_LOCK program_folder)
endfunction()
