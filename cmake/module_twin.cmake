# levelscope_module_twin(TARGET [DEFINITION...]): a copy of the module
# library built from levelscope_core's own sources in the calling folder,
# with compile definitions of its own. With LEVELSCOPE_PLANTED_<NAME> it is a
# twin carrying one planted fault (frame/planted_faults.h) that a check must
# catch; nothing ships a twin. Source properties set at the top level (the
# AVX2 kernel's -mavx2) do not reach another folder, so a twin meters on the
# SSE2 baseline kernel on any processor.
function(levelscope_module_twin target)
  get_target_property(core_sources levelscope_core SOURCES)
  set(sources "")
  foreach(source IN LISTS core_sources)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${PROJECT_SOURCE_DIR}/${source})
    endif()
    list(APPEND sources ${source})
  endforeach()
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/entry/module_main.cpp ${sources})
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:levelscope_core,INCLUDE_DIRECTORIES>)
  target_link_libraries(${target} PRIVATE levelscope_options)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  # clang warns about the vector helpers the empty AVX2 kernel leaves unused.
  target_compile_options(${target} PRIVATE -Wno-error=unused-function)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/entry/levelscope.def)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/entry/exports.map)
  endif()
endfunction()
