# 32-bit x86 build on a 64-bit x86 Debian host: g++ -m32 and the multiarch :i386 libraries.
#   cmake -S . -B build-m32 -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
# (scripts/bootstrap does this with KORV_ARCH=i386.)
# No CMAKE_SYSTEM_NAME: the host runs what it builds (the tools that make the ICU data, the tests),
# so this is no cross build.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB64_PATHS OFF)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# Build tools (makeconv, openssl) are the host's; libraries and headers only the :i386 ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# No :i386 Google Benchmark in Debian's set the build installs.
set(KORV_BENCH OFF CACHE BOOL "Build the benchmarks (host build)")
