# sqlindt1_add_usage(TARGET NAMESPACE USAGE_TXT): the text of a program's
# --help, kept in USAGE_TXT, and the project's version, compiled into TARGET
# as NAMESPACE::usage_text and NAMESPACE::version_text, declared in the
# generated header "usage.h".  Editing USAGE_TXT configures the build again.
set(SQLINDT1_USAGE_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

function(sqlindt1_add_usage target namespace usage_txt)
  cmake_path(ABSOLUTE_PATH usage_txt BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  file(READ ${usage_txt} USAGE_TEXT)
  # The text goes into a raw string literal that ends at )usage".
  string(FIND "${USAGE_TEXT}" ")usage\"" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${usage_txt} holds )usage\", which ends the generated string")
  endif()
  set(USAGE_NAMESPACE ${namespace})
  cmake_path(GET usage_txt FILENAME USAGE_SOURCE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}-usage)
  configure_file(${SQLINDT1_USAGE_TEMPLATES}/usage.h.in ${out}/usage.h @ONLY)
  configure_file(${SQLINDT1_USAGE_TEMPLATES}/usage.cpp.in ${out}/usage.cpp @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${usage_txt})
  target_sources(${target} PRIVATE ${out}/usage.cpp)
  target_include_directories(${target} PRIVATE ${out})
endfunction()
