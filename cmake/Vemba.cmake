# Shared build rules: warnings, sanitizers, and helpers for libraries, tests
# and benchmarks. Each folder builds one static library named after its path
# ("client_base/log" -> client_base_log).

set(VEMBA_WARNINGS -Wall -Wextra)

# Line tables are enough for backtraces and sanitizer reports and compile a
# quarter faster than full debug info; turn this on for a debugger session.
option(VEMBA_FULL_DEBUG_INFO "Full debug info in RelWithDebInfo builds" OFF)
if(NOT VEMBA_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# Unity builds: a library's sources are compiled eight at a time as one unit,
# so the Qt, protobuf and standard headers they share are parsed once per unit
# rather than once per file: a quarter or so less compile work for the
# program. Every build compiles the libraries so, so that what is tested is
# what runs, and a file that repeats a neighbour's file-local name fails every
# build alike. Test programs keep one unit per file.
set(VEMBA_UNITY_BATCH 8)

# A Qt library's moc step waits only for its own sources, not for every
# library it links: otherwise all Qt code compiles after the rest of the
# tree, one library after another at the end of a build.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# lld links the many test programs of the normal build about twice as fast as
# the default linker, which matters most on a machine with two cores. The
# sanitizer and fuzz builds keep the default linker: lld resolves archive
# members in any order and so pulls in members whose own references some test
# programs leave unresolved.
find_program(VEMBA_LLD NAMES ld.lld)
if(VEMBA_LLD AND NOT VEMBA_SANITIZE AND NOT VEMBA_FUZZ)
  add_link_options(-fuse-ld=lld)
endif()

if(VEMBA_SANITIZE)
  string(REPLACE "," ";" _vemba_sanitizers "${VEMBA_SANITIZE}")
  set(_vemba_san_flags)
  foreach(s IN LISTS _vemba_sanitizers)
    list(APPEND _vemba_san_flags "-fsanitize=${s}")
  endforeach()
  # -O1 compiles the instrumented code in about 60 % of the time -O2 takes and
  # still finds what the sanitizers find; the product build keeps -O2.
  foreach(lang C CXX)
    string(REPLACE "-O2" "-O1" CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
  endforeach()
  add_compile_options(${_vemba_san_flags} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The sanitizer passes also check the "runs on thread X" contracts.
  add_compile_definitions(VEMBA_THREAD_CHECKS)
  add_link_options(${_vemba_san_flags})
endif()

# Coverage-guided fuzzing (clang only): every library is instrumented for
# libFuzzer and built with AddressSanitizer and UndefinedBehaviorSanitizer;
# the fuzz targets link libFuzzer's driver (fuzz/CMakeLists.txt). Build only
# the "fuzz" target in such a folder (fuzz/run.sh does).
option(VEMBA_FUZZ "Build the fuzz targets for libFuzzer (clang)" OFF)
if(VEMBA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VEMBA_FUZZ needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
  if(VEMBA_SANITIZE)
    message(FATAL_ERROR "VEMBA_FUZZ brings its own sanitizers: leave VEMBA_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(vemba_folder_selected folder out)
  if(NOT VEMBA_ONLY)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(prefix IN LISTS VEMBA_ONLY)
    string(FIND "${folder}/" "${prefix}/" pos)
    if(pos EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The target name of the current folder: its path with "/" turned into "_".
function(vemba_folder_target out)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" name "${rel}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# vemba_library([NAME name] SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# The folder's static library. Headers are included as "<folder path>/x.h"
# from the project root.
function(vemba_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(NOT ARG_NAME)
    vemba_folder_target(ARG_NAME)
  endif()
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
  target_compile_options(${ARG_NAME} PRIVATE ${VEMBA_WARNINGS})
  # The codec's pixel, filter and entropy loops gain a few per cent from -O3's
  # unrolling and vectorisation; sanitizer builds keep their -O1.
  if(ARG_NAME MATCHES "^video_codec" AND NOT VEMBA_SANITIZE)
    target_compile_options(${ARG_NAME} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O3>)
  endif()
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_DEPS} ${ARG_DEPS} Threads::Threads)
  # The codec's files are kernels that share few headers, so combining them
  # saves little, and their file-local helpers share names.
  if(NOT ARG_NAME MATCHES "^video_codec")
    set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VEMBA_UNITY_BATCH})
    # g++ warns about a class whose member's type is file-local unless the
    # class sits in the compiled file itself; in a combined unit both sit in
    # an included source file.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${ARG_NAME} PRIVATE -Wno-subobject-linkage)
    endif()
    # Generated sources (protobuf classes and their cleaners) compile alone:
    # they are large, and those of two schemas define the same file-local
    # names.
    foreach(source IN LISTS ARG_SOURCES)
      if(source MATCHES "^${CMAKE_CURRENT_BINARY_DIR}/")
        set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# Where the "xvfb" fixture (tests/display) keeps the test display's name.
set(VEMBA_TEST_DISPLAY_DIR "${PROJECT_BINARY_DIR}/tests/display/xvfb")
set(VEMBA_TEST_DESKTOP_DIR "${PROJECT_BINARY_DIR}/tests/display/desktop")

# vemba_test(NAME name SOURCES ... [DEPS ...] [LABELS ...] [FIXTURES ...]
#            [SERVERS ... [PROSODY_ONLY filter]] [TIMEOUT s] [ENVIRONMENT ...]
#            [LAUNCHER script] [GUI] [DESKTOP] [RUN_SERIAL])
# A GoogleTest executable; CTest runs each test case in its own process.
# GUI: a Qt widget test on the test display (the "xvfb" fixture of
# tests/display, which must be configured too); its main builds the
# QApplication.
# DESKTOP: a Qt widget test on the test desktop (the "desktop" fixture of
# tests/display: a window manager with a tray and a session bus) in place of
# the bare test display.
# LAUNCHER: a script that listing and running the tests go through (it gets
# the program and its arguments), e.g. to run them in private namespaces.
# RUN_SERIAL: each test case runs with no other test beside it (for live
# tests whose protocol time-outs a loaded machine would miss).
# SERVERS: XMPP servers of the local service (prosody, ejabberd); every test
# case runs once per server, named "<server>.<case>", with that server's
# fixture and VEMBA_XMPP_SERVER=<server> in its environment. PROSODY_ONLY: a
# GoogleTest filter of the cases that need prosody's service module; the
# other servers leave them out.
function(vemba_test)
  cmake_parse_arguments(ARG "GUI;DESKTOP;RUN_SERIAL" "NAME;TIMEOUT;LAUNCHER;PROSODY_ONLY" "SOURCES;DEPS;LABELS;FIXTURES;SERVERS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_NAME)
    vemba_folder_target(base)
    set(ARG_NAME "${base}_test")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(ARG_GUI OR ARG_DESKTOP)
    vemba_folder_selected(tests/display display_selected)
    if(NOT display_selected)
      message(FATAL_ERROR "vemba_test(${ARG_NAME} GUI/DESKTOP) needs tests/display: add it to VEMBA_ONLY")
    endif()
    list(APPEND ARG_DEPS tests_display_gui_main)
    list(APPEND ARG_ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/display/lsan.supp")
  endif()
  if(ARG_GUI)
    list(APPEND ARG_FIXTURES xvfb)
    list(APPEND ARG_ENVIRONMENT "VEMBA_TEST_DISPLAY_FILE=${VEMBA_TEST_DISPLAY_DIR}/display")
  elseif(ARG_DESKTOP)
    list(APPEND ARG_FIXTURES desktop)
    list(APPEND ARG_ENVIRONMENT "VEMBA_TEST_DISPLAY_FILE=${VEMBA_TEST_DESKTOP_DIR}/display")
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
  target_compile_options(${ARG_NAME} PRIVATE ${VEMBA_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  # The environment travels on the command line (through env): properties given
  # to discovered tests lose the separators of list values.
  set(emulator /usr/bin/env "VEMBA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
      "VEMBA_BINARY_DIR=${PROJECT_BINARY_DIR}" ${ARG_ENVIRONMENT} ${ARG_LAUNCHER})
  set_target_properties(${ARG_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  # One test at a time on each shared display: windows of other test
  # processes there take focus and key presses meant for another window.
  if(ARG_GUI)
    list(APPEND props RESOURCE_LOCK test_display)
  elseif(ARG_DESKTOP)
    list(APPEND props RESOURCE_LOCK test_desktop)
  endif()
  set(labels ${ARG_LABELS})
  # Parsers, codecs, stores and network: what a machine with few cores still
  # runs under AddressSanitizer (label "asan").
  if(NOT "oracle" IN_LIST ARG_LABELS)
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    foreach(prefix IN LISTS VEMBA_ASAN_CORE_FOLDERS)
      string(FIND "${rel}/" "${prefix}/" pos)
      if(pos EQUAL 0)
        list(APPEND labels asan)
        set_property(GLOBAL APPEND PROPERTY VEMBA_ASAN_CORE_TESTS ${ARG_NAME})
        break()
      endif()
    endforeach()
  endif()
  if(labels)
    # One label of the names joined by "-" ("tsan-asan"): list values do not
    # survive the way to discovered tests, and ctest -L matches a part.
    string(REPLACE ";" "-" label "${labels}")
    list(APPEND props LABELS "${label}")
  endif()
  # The sanitizer passes build only the test programs they run (see the
  # vemba_tests_* targets in the top CMakeLists.txt).
  if("tsan" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY VEMBA_TSAN_TESTS ${ARG_NAME})
  endif()
  if(NOT "oracle" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY VEMBA_ASAN_TESTS ${ARG_NAME})
  endif()
  if(NOT ARG_SERVERS)
    gtest_discover_tests(${ARG_NAME}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      TEST_LIST ${ARG_NAME}_TESTS
      PROPERTIES ${props})
    if(ARG_FIXTURES)
      # Discovery splits list values given as properties, so several fixtures
      # are set by a script CTest runs after the discovered tests are known.
      set(fixture_script "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_fixtures.cmake")
      file(WRITE "${fixture_script}"
           "foreach(test IN LISTS ${ARG_NAME}_TESTS)\n"
           "  set_tests_properties(\"\${test}\" PROPERTIES FIXTURES_REQUIRED \"${ARG_FIXTURES}\")\n"
           "endforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${fixture_script}")
    endif()
    return()
  endif()
  if(ARG_FIXTURES)
    message(FATAL_ERROR "vemba_test(${ARG_NAME}): SERVERS names the fixtures, FIXTURES must be empty")
  endif()
  foreach(server IN LISTS ARG_SERVERS)
    set(filter)
    if(ARG_PROSODY_ONLY AND NOT server STREQUAL "prosody")
      set(filter TEST_FILTER "-${ARG_PROSODY_ONLY}")
    endif()
    # ejabberd answers sign-ins slowly when several test processes register
    # and sign in at once (20 s and more), so its cases take turns.
    set(server_props ${props})
    if(server STREQUAL "ejabberd" AND NOT ARG_GUI AND NOT ARG_DESKTOP)
      list(APPEND server_props RESOURCE_LOCK ejabberd_server)
    endif()
    gtest_discover_tests(${ARG_NAME}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      TEST_PREFIX "${server}."
      ${filter}
      PROPERTIES ${server_props} FIXTURES_REQUIRED ${server} ENVIRONMENT "VEMBA_XMPP_SERVER=${server}")
  endforeach()
endfunction()

# vemba_bench(NAME name SOURCES ... [DEPS ...])
# A Google Benchmark program; built by default, run on request only.
function(vemba_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
  target_compile_options(${ARG_NAME} PRIVATE ${VEMBA_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# Where an installed program finds its own files, relative to its folder, so
# that a copy installed under any prefix finds them: the call sounds in the
# data folder, the loadable modules in a folder of the library folder.
include(GNUInstallDirs)
file(RELATIVE_PATH VEMBA_DATA_FROM_BIN "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_DATADIR}/vemba")
file(RELATIVE_PATH VEMBA_MODULES_FROM_BIN "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}/vemba")
