# SPDX-License-Identifier: Apache-2.0
# The hardening flags that Debian's and Fedora's package builds use, on every
# build, and the file-name maps that keep the checkout's and the build
# folder's places out of the binaries, so that two builds from the same
# sources in different folders give identical files.

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

option(OXA_HARDENING "Build with the distributions' hardening flags" ON)

# Names in messages and debug information are relative to the checkout; the
# build folder's own files map to ".". The later map wins where both match,
# which matters for a build folder inside the checkout.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
# __DATE__ and __TIME__ would differ between any two builds.
add_compile_options(-Werror=date-time)

if(NOT OXA_HARDENING)
  return()
endif()

check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "OXA_HAS${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(-Wl,-z,relro,-z,now)

# Fortification needs the optimiser (a warning, so an error under -Werror,
# without it) and gets in the way of the sanitizers' own interceptors.
if(NOT OXA_ASAN AND NOT OXA_TSAN AND NOT OXA_FUZZ)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
