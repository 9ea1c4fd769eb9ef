# Cross build for Linux on 64-bit ARM with Debian's g++-aarch64-linux-gnu,
# linked statically, so that qemu-aarch64 runs the programs without a sysroot.
# gzip input is decoded by zlib: Debian's libisal-dev for arm64 has no static
# library, so the ARM build takes zlib1g-dev:arm64 (dpkg's arm64 architecture,
# scripts/install_deps.sh --arm), whose libz.a lands in the multiarch folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# zlib for the target: the library from the multiarch folder, its two headers
# (the same for every architecture) through a folder that holds only them, so
# that no other header of the build machine's /usr/include is seen.
set(TORVAPEX_USE_ZLIB ON CACHE BOOL "" FORCE)
set(TORVAPEX_ARM_ZLIB_INCLUDE ${CMAKE_BINARY_DIR}/zlib-include)
file(MAKE_DIRECTORY ${TORVAPEX_ARM_ZLIB_INCLUDE})
foreach(header zlib.h zconf.h)
  if(EXISTS /usr/include/${header})
    file(CREATE_LINK /usr/include/${header} ${TORVAPEX_ARM_ZLIB_INCLUDE}/${header}
         SYMBOLIC)
  endif()
endforeach()
set(ZLIB_INCLUDE_DIR ${TORVAPEX_ARM_ZLIB_INCLUDE} CACHE PATH "" FORCE)
set(ZLIB_LIBRARY /usr/lib/aarch64-linux-gnu/libz.a CACHE FILEPATH "" FORCE)
