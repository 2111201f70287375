# Fails when a source includes a project header from a layer above its own, or from a
# neighbour it must not know:
#   engine <- sequence <- gui, serial_updater, hid_updater <- station <- record <- cli, tools
# record/ (run records, the HEX file read once) serves bootflash and FirmwareStation alike;
# station_window sits beside cli, above record, and knows nothing of the command line; the
# screenshot tool shows it.
# platform/ (one operating system's helpers) lies below every layer but the engine, which
# includes no system API at all; gui/ is shared by both programs and so knows neither; the two
# programs know nothing of each other. The test programs, benchmarks and fuzz targets may include
# anything, and so may the development tools the tests share with them (tools/ takes the HEX
# builder and the HID fake from tests/).
#   cmake -DSOURCE_DIR=<repository> -P check_layer_includes.cmake
cmake_minimum_required(VERSION 3.16)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(_layers engine platform sequence gui serial_updater hid_updater station record cli
    station_window tools)
set(_may_engine engine)
set(_may_platform platform)
set(_may_sequence engine sequence)
set(_may_gui engine platform sequence gui)
set(_may_serial_updater engine platform sequence gui serial_updater)
set(_may_hid_updater engine platform sequence gui hid_updater)
set(_may_station engine platform sequence serial_updater hid_updater station)
set(_may_record engine platform sequence serial_updater hid_updater station record)
set(_may_cli engine platform sequence gui serial_updater hid_updater station record cli)
set(_may_station_window engine platform sequence gui serial_updater hid_updater station record
    station_window)
set(_may_tools engine platform sequence gui serial_updater hid_updater station record
    station_window tools tests)
# Every top-level folder an include can name; anything else is a system or generated header.
set(_known ${_layers} tests bench fuzz)

set(_bad "")
set(_count 0)
foreach(_layer IN LISTS _layers)
    file(GLOB_RECURSE _files "${SOURCE_DIR}/${_layer}/*.h" "${SOURCE_DIR}/${_layer}/*.cpp"
        "${SOURCE_DIR}/${_layer}/*.h.in" "${SOURCE_DIR}/${_layer}/*.rc")
    foreach(_f IN LISTS _files)
        math(EXPR _count "${_count} + 1")
        file(STRINGS "${_f}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        foreach(_line IN LISTS _includes)
            if(NOT _line MATCHES "include[ \t]*[\"<]([A-Za-z0-9_]+)/")
                continue()
            endif()
            set(_top "${CMAKE_MATCH_1}")
            if(NOT _top IN_LIST _known OR _top IN_LIST _may_${_layer})
                continue()
            endif()
            file(RELATIVE_PATH _rel "${SOURCE_DIR}" "${_f}")
            string(STRIP "${_line}" _line)
            list(JOIN _may_${_layer} ", " _may)
            list(APPEND _bad "${_rel}: ${_line} (${_layer}/ may include ${_may})")
        endforeach()
    endforeach()
endforeach()

if(_count LESS 50)
    message(FATAL_ERROR "only ${_count} sources found under ${SOURCE_DIR}: is it the repository?")
endif()
if(_bad)
    list(JOIN _bad "\n" _text)
    message(FATAL_ERROR "includes that run against the layers:\n${_text}")
endif()
message(STATUS "${_count} sources checked against the layers")
