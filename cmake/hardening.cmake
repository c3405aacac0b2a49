# How trelvan is compiled and linked: hardened as Debian hardens its packages, and linked
# so that starting it costs little more than starting a plain C program, since starting is
# nearly all the tool spends. Included by the top-level CMakeLists.txt before the targets
# are made, since it sets the compile and link flags of every target made after it;
# trelvan_link_executable(TARGET) then links the shipped program.
#
# Each choice is made by what is in use (what the linker accepts, which C++ runtime the
# compiler links), never by the compiler's name. Where a promise cannot be kept with what
# is in use, configuration says so instead of quietly building something else.
include(CheckLinkerFlag)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

# trelvan_linker_takes(FLAG RESULT): whether the linker accepts FLAG, cached per flag.
function(trelvan_linker_takes flag result)
  string(MAKE_C_IDENTIFIER "TRELVAN_LINKER_HAS${flag}" cached)
  check_linker_flag(CXX "${flag}" ${cached})
  set(${result} ${${cached}} PARENT_SCOPE)
endfunction()

# trelvan_compiler_takes(FLAG RESULT): whether the compiler accepts FLAG, cached per flag.
function(trelvan_compiler_takes flag result)
  string(MAKE_C_IDENTIFIER "TRELVAN_COMPILER_HAS${flag}" cached)
  check_cxx_compiler_flag("${flag}" ${cached})
  set(${result} ${${cached}} PARENT_SCOPE)
endfunction()

# trelvan_add_linker_flags(TARGET FLAG...): links TARGET with each FLAG the linker accepts.
function(trelvan_add_linker_flags target)
  foreach(flag IN LISTS ARGN)
    trelvan_linker_takes("${flag}" takes)
    if(takes)
      target_link_options(${target} PRIVATE ${flag})
    endif()
  endforeach()
endfunction()

foreach(flag -Wall -Wextra -Wpedantic)
  trelvan_compiler_takes(${flag} takes)
  if(takes)
    add_compile_options(${flag})
  endif()
endforeach()

# Position-independent executables, as every distribution ships them.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Compiles only where _FORTIFY_SOURCE is not yet defined.
set(trelvan_unfortified_probe [=[
#ifdef _FORTIFY_SOURCE
#error already fortified
#endif
int main() { return 0; }
]=])

# Debian's hardening: stack protector, fortified C library calls and read-only
# relocations, on top of position independence. Flags a packager passes in (CPPFLAGS,
# CFLAGS, CXXFLAGS, LDFLAGS, as from dpkg-buildflags) come first and are kept: a feature
# they already set one way or the other is left as they set it. Immediate binding is left
# out, as Debian leaves it out by default; it adds about a tenth to this program's
# start-up (TRELVAN_BIND_NOW turns it on).
if(TRELVAN_HARDEN AND NOT WIN32)
  set(packager_flags "${CMAKE_CXX_FLAGS}")
  set(packager_link_flags "${CMAKE_EXE_LINKER_FLAGS}")
  trelvan_compiler_takes(-fstack-protector-strong takes)
  if(takes AND NOT packager_flags MATCHES "stack-protector")
    add_compile_options(-fstack-protector-strong)
  endif()
  # Fortification needs the optimiser, so not in a debugging configuration. Each other
  # configuration gets it unless the compiler, with that configuration's flags, defines
  # it already: from a packager's flags, or by itself as Ubuntu's GCC does.
  if(CMAKE_CONFIGURATION_TYPES)
    set(configurations ${CMAKE_CONFIGURATION_TYPES})
  else()
    set(configurations ${CMAKE_BUILD_TYPE})
  endif()
  foreach(configuration IN LISTS configurations)
    string(TOUPPER "${configuration}" upper)
    if(upper STREQUAL "DEBUG")
      continue()
    endif()
    set(CMAKE_TRY_COMPILE_CONFIGURATION ${configuration})
    check_cxx_source_compiles("${trelvan_unfortified_probe}" TRELVAN_UNFORTIFIED_${upper})
    unset(CMAKE_TRY_COMPILE_CONFIGURATION)
    if(TRELVAN_UNFORTIFIED_${upper})
      add_compile_definitions($<$<CONFIG:${configuration}>:_FORTIFY_SOURCE=2>)
    endif()
  endforeach()
  trelvan_linker_takes(LINKER:-z,relro takes)
  if(takes AND NOT packager_link_flags MATCHES "relro")
    add_link_options(LINKER:-z,relro)
  endif()
  trelvan_linker_takes(LINKER:-z,now takes)
  if(TRELVAN_BIND_NOW AND takes AND NOT packager_link_flags MATCHES "z,now|z,lazy")
    add_link_options(LINKER:-z,now)
  endif()
endif()

if(TRELVAN_SANITIZE OR TRELVAN_FUZZ)
  set(TRELVAN_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${TRELVAN_SANITIZERS} -fno-omit-frame-pointer)
  add_link_options(${TRELVAN_SANITIZERS})
endif()
if(TRELVAN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A developer's own sanitizer build: AddressSanitizer or LeakSanitizer in CMAKE_CXX_FLAGS.
# The leak checker traces the process at its end, which the sandbox's filter refuses, and
# the sanitizer's runtime must come before any preloaded library, as in the preset's build:
# such a build is a sanitizer build too, and leaves the sandbox out. Asked of the compiler
# at every configuration, since the flags may have changed; said once.
if(NOT TRELVAN_SANITIZERS)
  unset(TRELVAN_COMPILER_SANITIZES_ADDRESS CACHE)
  check_cxx_source_compiles([=[
#if !defined(__SANITIZE_ADDRESS__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#ifndef __SANITIZE_ADDRESS__
#error no AddressSanitizer
#endif
int main() { return 0; }
]=] TRELVAN_COMPILER_SANITIZES_ADDRESS)
  if(TRELVAN_COMPILER_SANITIZES_ADDRESS OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*leak")
    set(TRELVAN_SANITIZERS ${CMAKE_CXX_FLAGS})
    if(TRELVAN_SANDBOX AND NOT TRELVAN_SAID_SANITIZERS_LEAVE_OUT_THE_SANDBOX)
      message(STATUS "CMAKE_CXX_FLAGS build with AddressSanitizer or LeakSanitizer, whose leak "
                     "checker traces the process: the sandbox is left out of this build")
      set(TRELVAN_SAID_SANITIZERS_LEAVE_OUT_THE_SANDBOX ON CACHE INTERNAL "")
    endif()
  endif()
endif()

# Compiles only where the C++ runtime is GNU's libstdc++.
set(trelvan_libstdcxx_probe [=[
#include <cstddef>
#ifndef __GLIBCXX__
#error not GNU's C++ runtime
#endif
int main() { return 0; }
]=])

# trelvan_link_executable(TARGET): links the shipped program.
function(trelvan_link_executable target)
  # A fully static executable on request, and always on Windows, where the program needs
  # no DLL beyond the system's own.
  if(WIN32 OR TRELVAN_STATIC)
    trelvan_linker_takes(-static takes_static)
    if(NOT takes_static)
      message(FATAL_ERROR "The linker cannot link a static executable here (-static fails): "
                          "install the static C and C++ libraries, or leave TRELVAN_STATIC off")
    endif()
    target_link_options(${target} PRIVATE -static)
  endif()
  # A PE file records the time it was linked; leaving it out makes two builds of the same
  # sources the same file.
  if(WIN32)
    trelvan_add_linker_flags(${target} -Wl,--no-insert-timestamp)
  endif()

  # The tool does one lookup and exits, so loading it is most of what it costs. Linking the
  # C++ runtime in and leaving out what nothing uses leaves the dynamic loader little more
  # to do than for a plain C program. Some distributions want the runtime shared;
  # TRELVAN_STATIC_CXX_RUNTIME=OFF does that, at a cost the README gives.
  if(NOT TRELVAN_SANITIZERS)
    if(TRELVAN_STATIC_CXX_RUNTIME)
      trelvan_add_linker_flags(${target} -static-libstdc++ -static-libgcc)
    endif()
    trelvan_add_linker_flags(${target} -Wl,--as-needed -Wl,--gc-sections -Wl,-O1)
  endif()

  # GNU's C++ runtime's default terminate handler writes a report to standard error,
  # which this tool never does (cli/terminate.h). Where that runtime is linked in, the
  # linker swaps its handler for cli/terminate.cpp, which also leaves out the demangler
  # and its relocations; a shared runtime calls its own handler where --wrap cannot reach,
  # and another runtime has another, so there cli/terminate_handler.cpp installs one.
  check_cxx_source_compiles("${trelvan_libstdcxx_probe}" TRELVAN_CXX_RUNTIME_IS_LIBSTDCXX)
  set(wrap -Wl,--wrap=_ZN9__gnu_cxx27__verbose_terminate_handlerEv)
  trelvan_linker_takes(${wrap} takes_wrap)
  if(TRELVAN_CXX_RUNTIME_IS_LIBSTDCXX AND takes_wrap AND TRELVAN_STATIC_CXX_RUNTIME AND
     NOT TRELVAN_SANITIZERS)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cli/terminate.cpp)
    target_link_options(${target} PRIVATE ${wrap})
  else()
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cli/terminate_handler.cpp)
  endif()

  # The fully static build stays position-dependent: there is no loader to place it.
  if((TRELVAN_POSITION_DEPENDENT OR TRELVAN_STATIC) AND NOT WIN32)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  endif()
endfunction()
