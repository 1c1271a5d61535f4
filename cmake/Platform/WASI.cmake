# The WASI platform for CMake (which has none of its own in 3.25): static
# libraries and .wasm modules, no shared libraries.
set(WASI 1)
set(UNIX 0)
set(CMAKE_EXECUTABLE_SUFFIX ".wasm")
set(CMAKE_STATIC_LIBRARY_PREFIX "lib")
set(CMAKE_STATIC_LIBRARY_SUFFIX ".a")
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
