# plinth_module_objects(<target> [TESTING] [ENGINE_HEADERS <dir>] [SOURCES <files...>]
#                       [LIBRARIES <libs...>])
#
# The SFZ player module's sources compiled once into an OBJECT library <target>, for the
# plug-in file and for every test or fuzz target that links the module itself. Linking
# <target> brings in all its objects, the module's registration (a static initialiser)
# included.
#
# ENGINE_HEADERS names a folder searched before every other one, whose sfizz.hpp stands in
# for the engine's header (the tests' recording and throwing engines); SOURCES adds that
# engine's sources. LIBRARIES are linked publicly (the real engine, for the plug-in).
# TESTING compiles the module's test hooks (PLINTH_MODULE_TESTING).
set(PLINTH_MODULE_DIR "${PROJECT_SOURCE_DIR}/modules")
set(PLINTH_MODULE_SOURCES
  "${PLINTH_MODULE_DIR}/SamplePlayerSfz.cpp"
  "${PLINTH_MODULE_DIR}/FastUnicode.cpp")

function(plinth_module_objects target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TESTING" "ENGINE_HEADERS" "SOURCES;LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "plinth_module_objects(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${target} OBJECT ${PLINTH_MODULE_SOURCES} ${arg_SOURCES})
  if(arg_ENGINE_HEADERS)
    target_include_directories(${target} BEFORE PUBLIC "${arg_ENGINE_HEADERS}")
  endif()
  target_include_directories(${target} PUBLIC "${PLINTH_MODULE_DIR}")
  target_link_libraries(${target} PUBLIC plinth_sdk Threads::Threads ${arg_LIBRARIES})
  if(arg_TESTING)
    target_compile_definitions(${target} PUBLIC PLINTH_MODULE_TESTING)
  endif()
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  plinth_warnings(${target})
endfunction()
