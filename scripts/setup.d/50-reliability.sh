# Sanitizer, valgrind and fuzzing stages: clang with its runtimes (libFuzzer
# and clang's AddressSanitizer and UndefinedBehaviorSanitizer), the LLVM
# symbolizer for readable reports, and valgrind.  GCC's own sanitizer
# runtimes come with g++.
packages+=(clang libclang-rt-14-dev llvm-14 valgrind)
