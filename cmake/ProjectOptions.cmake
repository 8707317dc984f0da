# Shared compile options: language level, warnings as errors, sanitizers, ccache.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

find_program(QM_CCACHE ccache)
if(QM_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QM_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QM_CCACHE})
endif()

set(QM_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address,undefined' or 'thread'")

add_library(qm_options INTERFACE)
target_compile_options(qm_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Wnon-virtual-dtor
  -Woverloaded-virtual -Wimplicit-fallthrough -Wformat=2 -Werror)
target_compile_definitions(qm_options INTERFACE $<$<CONFIG:Debug>:QM_DEBUG=1>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O2/-O3 reports std::string concatenation as an overlapping memcpy (GCC bug 105651).
  target_compile_options(qm_options INTERFACE -Wno-restrict)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Clang's -Wconversion also takes in sign conversions, which GCC's does not: keep one warning set.
  target_compile_options(qm_options INTERFACE -Wno-sign-conversion)
endif()
if(QM_SANITIZE)
  target_compile_options(qm_options INTERFACE -fsanitize=${QM_SANITIZE} -fno-sanitize-recover=all
                                              -fno-omit-frame-pointer)
  target_link_options(qm_options INTERFACE -fsanitize=${QM_SANITIZE})
  if(QM_SANITIZE MATCHES "thread")
    # asio's atomic_thread_fence is not modelled by TSan; GCC warns about every use of it.
    target_compile_options(qm_options INTERFACE -Wno-tsan)
  endif()
endif()
