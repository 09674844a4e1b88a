# The one version, set in the top-level project(): a generated header for the
# programs that print it, and on Windows a version resource in each binary we
# ship, so that its properties show it. Generated files stay in the build tree.
configure_file(${CMAKE_CURRENT_LIST_DIR}/levelscope_version.h.in
  ${PROJECT_BINARY_DIR}/generated/levelscope_version.h @ONLY)
add_library(levelscope_version INTERFACE)
target_include_directories(levelscope_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

if(WIN32)
  enable_language(RC)
endif()

# levelscope_version_resource(TARGET FILE_NAME DESCRIPTION VFT_DLL|VFT_APP)
function(levelscope_version_resource target file_name description file_type)
  if(NOT WIN32)
    return()
  endif()
  set(levelscope_rc_file_name ${file_name})
  set(levelscope_rc_description ${description})
  set(levelscope_rc_file_type ${file_type})
  get_filename_component(levelscope_rc_internal_name ${file_name} NAME_WE)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
