# A Wine prefix for the Windows tests of one folder, made once per run.
#
#   sqlindt1_wine_prefix(NAME ARCH FIXTURE ENVIRONMENT_VARIABLE)
#
# Adds the tests NAME.wine_prefix, which makes the prefix (of the width ARCH,
# win32 or win64) in the folder's build folder unless it is there and sets up
# the fixture FIXTURE, and NAME.wine_stop, which shuts its wineserver down at
# the end; sets ENVIRONMENT_VARIABLE to the environment a test needs to run
# in that prefix: headless, quiet, without Mono's or Gecko's installer.
function(sqlindt1_wine_prefix name arch fixture environment_variable)
  set(environment
    "WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wine-prefix"
    "WINEARCH=${arch}"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml="
    "DISPLAY="
    "WAYLAND_DISPLAY=")
  get_filename_component(wine_directory ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
  find_program(SQLINDT1_WINESERVER NAMES wineserver HINTS ${wine_directory} /usr/lib/wine REQUIRED)
  find_program(SQLINDT1_WINEBOOT NAMES wineboot HINTS ${wine_directory} REQUIRED)
  add_test(NAME ${name}.wine_prefix
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/make-wine-prefix.sh
            ${SQLINDT1_WINEBOOT} ${SQLINDT1_WINESERVER})
  add_test(NAME ${name}.wine_stop
    COMMAND bash -c "timeout 30 \"$0\" -w || \"$0\" -k || true" ${SQLINDT1_WINESERVER})
  set_tests_properties(${name}.wine_prefix PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 400)
  set_tests_properties(${name}.wine_stop PROPERTIES FIXTURES_CLEANUP ${fixture})
  set_tests_properties(${name}.wine_prefix ${name}.wine_stop PROPERTIES
    ENVIRONMENT "${environment}")
  set(${environment_variable} "${environment}" PARENT_SCOPE)
endfunction()
