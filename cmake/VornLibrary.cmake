# With Ninja, moc is not rerun when the glob adds a new header to an existing
# build tree, which ends in "undefined reference to vtable".  Autogen reruns
# when a list file of the target's folder changes, so the source list is kept
# in a generated list file, rewritten only when the list changes, and included.
function(vorn_autogen_tracks_sources target sources)
    set(_list ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.cmake)
    string(REPLACE ";" "\n# " _content "# ${sources}")
    file(CONFIGURE OUTPUT ${_list} CONTENT "${_content}\n")
    include(${_list})
endfunction()

# vorn_library(<target> [DEPS <targets>...])
# Builds a static library from every .cpp/.h in the calling folder.  A folder
# without sources yields an INTERFACE library so dependents can link already.
function(vorn_library target)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB _srcs CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    set(_cpp ${_srcs})
    list(FILTER _cpp INCLUDE REGEX "\\.(cpp|qrc)$")
    if(_cpp)
        add_library(${target} STATIC ${_srcs})
        vorn_autogen_tracks_sources(${target} "${_srcs}")
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# vorn_test(<name> SOURCES <files>... [LIBS <targets>...] [TIMEOUT <s>])
# One QtTest executable registered with CTest.  The suite's main (see
# tests/support/testmain.h) points HOME and the XDG folders at a fresh
# temporary directory before anything reads them; CTest adds the offscreen
# platform so no suite needs a display.
function(vorn_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vorn_testsupport ${ARG_LIBS} Qt5::Test)
    add_test(NAME ${name} COMMAND ${name})
    # The limits catch a hang, not a slow run: a sanitizer build on a loaded
    # machine takes several times as long, so QtTest's own limit on a single
    # test function (five minutes) is lifted to the suite's.
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 900)
    endif()
    math(EXPR function_ms "${ARG_TIMEOUT} * 1000")
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=${function_ms}")
endfunction()

# Registers one test per tst_*.cpp found in the calling folder.
function(vorn_test_folder prefix)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(_t ${_tests})
        get_filename_component(_n ${_t} NAME_WE)
        vorn_test(${prefix}_${_n} SOURCES ${_t} LIBS ${ARG_LIBS})
    endforeach()
endfunction()
