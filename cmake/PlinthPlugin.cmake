# plinth_add_plugin(<target> SOURCES <files...> [LIBRARIES <libs...>] [RESOURCE <file.rc>]
#                   [DESCRIPTION <file.xml>])
#
# Builds a plug-in file: a MODULE library named <target> without a "lib" prefix
# (<target>.so, <target>.dll), hidden visibility, linked with plinth_sdk and the given
# libraries, exporting QZ_GetFactory and nothing else. On Windows the resource script is
# compiled in, rebuilt when DESCRIPTION (the XML it embeds) changes.
#
# DESCRIPTION names the plug-in description (XML). On Windows the RESOURCE script embeds
# it (the script is rebuilt when the description changes); on macOS it goes into the
# bundle's Resources folder. RESOURCE is used on Windows only.

# Windows resource scripts are compiled by windres; the language must be enabled at file
# scope, in the top directory.
if(WIN32)
  enable_language(RC)
endif()

function(plinth_add_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "RESOURCE;DESCRIPTION" "SOURCES;LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "plinth_add_plugin(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "plinth_add_plugin(${target}): no SOURCES")
  endif()

  add_library(${target} MODULE ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  target_link_libraries(${target} PRIVATE plinth_sdk ${arg_LIBRARIES})
  plinth_warnings(${target})

  if(WIN32)
    # Self-contained DLL: C++ runtime, libgcc and winpthreads linked in statically.
    # Exports: only what is declared __declspec(dllexport) (QZ_GetFactory).
    if(NOT MSVC)
      target_link_options(${target} PRIVATE -static)
    endif()
    if(arg_RESOURCE)
      target_sources(${target} PRIVATE "${arg_RESOURCE}")
      if(arg_DESCRIPTION)
        set_property(SOURCE "${arg_RESOURCE}" APPEND PROPERTY OBJECT_DEPENDS "${arg_DESCRIPTION}")
      endif()
    endif()
  elseif(APPLE)
    # UNTESTED: no macOS toolchain is available to this project's build machines. The
    # deliverable is a loadable bundle (plinth.bundle/Contents/MacOS/plinth) carrying the
    # description in Contents/Resources; the executable itself holds no copy. The bundle is
    # x86-64: configure with -DCMAKE_OSX_ARCHITECTURES=x86_64 so every library matches.
    set_target_properties(${target} PROPERTIES BUNDLE TRUE BUNDLE_EXTENSION bundle)
    if(arg_DESCRIPTION)
      target_sources(${target} PRIVATE "${arg_DESCRIPTION}")
      set_source_files_properties("${arg_DESCRIPTION}" PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
    endif()
    set(_list "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports")
    file(CONFIGURE OUTPUT "${_list}" CONTENT "_QZ_GetFactory\n")
    target_link_options(${target} PRIVATE "LINKER:-exported_symbols_list,${_list}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_list}")
  else()
    # A version script keeps everything but the entry point local, including what the
    # static libraries linked in (SDK, engine, C++ templates) would otherwise export.
    set(_script "${CMAKE_CURRENT_BINARY_DIR}/${target}.version")
    file(CONFIGURE OUTPUT "${_script}" CONTENT "{\n  global: QZ_GetFactory;\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${_script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_script}")
    # Every symbol must resolve at link time. Clang links the sanitizer runtimes into
    # executables only, so a sanitized module leaves their symbols to the loader.
    if(NOT (PLINTH_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
  endif()
endfunction()
