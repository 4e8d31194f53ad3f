# Cross build of corvel.exe for 64-bit Windows with mingw-w64's POSIX-threads compilers
# (Debian: g++-mingw-w64-x86-64-posix). Programs built here run under wine on the build host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORVEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CORVEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVEL_MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw-w64 sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${CORVEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program of this build, the test programs included, links the C and C++ runtimes
# statically, so that wine (or a Windows machine) needs no DLL from the compiler.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CLI11 is header-only and portable, but Debian installs it for the host compiler only.
# Hand the cross build that one folder: /usr/include as a whole would shadow the mingw-w64
# C library headers.
if(NOT DEFINED CLI11_INCLUDE_DIR AND EXISTS /usr/include/CLI/CLI.hpp)
  get_property(corvel_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  if(NOT corvel_in_try_compile)
    set(corvel_cli11_dir ${CMAKE_BINARY_DIR}/host-headers/cli11)
    file(MAKE_DIRECTORY ${corvel_cli11_dir})
    file(CREATE_LINK /usr/include/CLI ${corvel_cli11_dir}/CLI SYMBOLIC)
    set(CLI11_INCLUDE_DIR ${corvel_cli11_dir} CACHE PATH "Folder that holds CLI/CLI.hpp")
  endif()
endif()

# Test programs run under wine, in a wine prefix of their own inside the build tree; see
# wine-test-runner.sh beside this file.
if(NOT DEFINED NLOHMANN_JSON_INCLUDE_DIR AND EXISTS /usr/include/nlohmann/json.hpp)
  get_property(corvel_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  if(NOT corvel_in_try_compile)
    set(corvel_json_dir ${CMAKE_BINARY_DIR}/host-headers/nlohmann-json)
    file(MAKE_DIRECTORY ${corvel_json_dir})
    file(CREATE_LINK /usr/include/nlohmann ${corvel_json_dir}/nlohmann SYMBOLIC)
    set(NLOHMANN_JSON_INCLUDE_DIR ${corvel_json_dir} CACHE PATH "Folder that holds nlohmann/json.hpp")
  endif()
endif()
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(CORVEL_WINE NAMES wine)
  if(CORVEL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        sh ${CMAKE_CURRENT_LIST_DIR}/wine-test-runner.sh ${CMAKE_BINARY_DIR}/wine-prefix)
  endif()
endif()
