# Build conventions shared by every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# The build tree is laid out like the install tree, so programs find their services and resources the same way.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
set(VELMORA_LIBEXEC_DIR "${CMAKE_BINARY_DIR}/libexec")
set(VELMORA_SHARE_DIR "${CMAKE_BINARY_DIR}/share/velmora")
set(CMAKE_BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib")

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(VELMORA_WERROR)
  add_compile_options(-Werror)
endif()

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMORA_FUZZ)
  # Coverage for libFuzzer in every library a fuzz target links; the targets add -fsanitize=fuzzer themselves.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMORA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

set(VELMORA_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/../shared/fixtures" CACHE PATH "Real libraries written by the photo application")

# velmora_library(NAME [STATIC] SOURCES ... [LIBS ...] [PRIVATE_LIBS ...] [LAYER_LIBS ...])
# Headers are included from the repository root: #include "foundation/core/RLError.h".
#
# Layers: a library may include the headers of the libraries of ours it names in LIBS or PRIVATE_LIBS (those it
# links against) and in LAYER_LIBS (those it uses through headers only); nothing else of ours, also not what it
# reaches through another library. The layering test (tests/layers) reads these declarations from the manifest
# written at the end of the configure step and fails on every #include that crosses into an undeclared library, and
# on folders of one library that include each other in a circle.
set(VELMORA_LAYER_MANIFEST "${CMAKE_BINARY_DIR}/velmora-layers.txt")
set_property(GLOBAL PROPERTY VELMORA_LAYER_LIBRARIES "")

function(velmora_library name)
  cmake_parse_arguments(ARG "STATIC" "" "SOURCES;LIBS;PRIVATE_LIBS;LAYER_LIBS" ${ARGN})
  if(ARG_STATIC)
    add_library(${name} STATIC ${ARG_SOURCES})
  else()
    add_library(${name} SHARED ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  target_precompile_headers(${name} PRIVATE <QtCore/QString> <QtCore/QVariant> <QtCore/QList> <QtCore/QMap>
                            <functional> <memory> <mutex> <optional> <string> <vector>)

  set(sources "")
  foreach(source IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY "${PROJECT_SOURCE_DIR}")
    list(APPEND sources "${source}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VELMORA_LAYER_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY VELMORA_LAYER_SOURCES_${name} "${sources}")
  set_property(GLOBAL PROPERTY VELMORA_LAYER_USES_${name} ${ARG_LIBS} ${ARG_PRIVATE_LIBS} ${ARG_LAYER_LIBS})
endfunction()

# Writes every library's sources and declared libraries of ours (other targets, such as Qt's, are left out) for
# the layering test. Runs once all directories are read.
function(velmora_write_layer_manifest)
  get_property(libraries GLOBAL PROPERTY VELMORA_LAYER_LIBRARIES)
  set(text "")
  foreach(library IN LISTS libraries)
    get_property(uses GLOBAL PROPERTY VELMORA_LAYER_USES_${library})
    set(ours "")
    foreach(used IN LISTS uses)
      if(used IN_LIST libraries)
        list(APPEND ours ${used})
      endif()
    endforeach()
    string(APPEND text "library\t${library}\t${ours}\n")
    get_property(sources GLOBAL PROPERTY VELMORA_LAYER_SOURCES_${library})
    foreach(source IN LISTS sources)
      string(APPEND text "source\t${library}\t${source}\n")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT "${VELMORA_LAYER_MANIFEST}" CONTENT "${text}" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL velmora_write_layer_manifest)

# velmora_test(NAME SOURCES ... LIBS ... [GUI])
# One test executable per library. Its main runs a QCoreApplication (QApplication with GUI, offscreen) so the
# main thread has an event loop; every GoogleTest case becomes one CTest test.
function(velmora_test name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE VelmoraTestSupportGui)
  else()
    target_link_libraries(${name} PRIVATE VelmoraTestSupport)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <QtCore/QString> <QtCore/QVariant> <functional> <memory>)
  # The environment (offscreen platform, fixtures folder) is set by the test main, so a test binary run by hand
  # behaves as it does under CTest.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
