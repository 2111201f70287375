# The Windows delivery, made by the target windows_package from one staging folder:
#   package/firmware-updaters-<version>-setup.exe    the installer (NSIS, makensis)
#   package/firmware-updaters-<version>-windows.zip  the same files for those who do not install
# scripts/windows_package.sh builds both and installs, runs and uninstalls under Wine.

# The programs delivered, one a line: the target, and for a window its Linux desktop entry, whose
# Name and Comment become the Start menu entry and its description. A target this build does not
# define is left out, with a message.
set(windows_programs
    "CorvanePanelBootloader|corvane-panel-bootloader"
    "LumarisBootloader|lumaris-bootloader"
    "FirmwareStation|firmware-station"
    "bootflash|")

set(package_name firmware-updaters-${PROJECT_VERSION})
set(package_dir ${PROJECT_BINARY_DIR}/package)
set(stage ${package_dir}/${package_name}-windows)
set(setup ${package_dir}/${package_name}-setup.exe)
set(archive ${package_dir}/${package_name}-windows.zip)
set(nsi ${PROJECT_SOURCE_DIR}/resources/windows/firmware-updaters.nsi)
# Signs in place when a certificate is named in the environment of the build, else does nothing.
set(sign_script ${PROJECT_SOURCE_DIR}/scripts/sign_windows.sh)
# The suite's icon (installer, uninstaller, Add/Remove Programs): the panel program's, which
# this build always renders.
set(suite_icon ${serial_window_RES_DIR}/corvane-panel-bootloader.ico)

set(staged_targets)
set(stage_commands)
set(sign_commands)
set(staged_files)
set(manifest "")
set(nsh_programs "")
string(APPEND nsh_programs "!macro ForEachProgram Step\n")
foreach(program IN LISTS windows_programs)
    string(REPLACE "|" ";" parts "${program}")
    list(GET parts 0 target)
    list(GET parts 1 entry)
    set(name "")
    set(comment "")
    if(entry)
        file(STRINGS ${PROJECT_SOURCE_DIR}/resources/desktop/${entry}.desktop name REGEX "^Name=")
        file(STRINGS ${PROJECT_SOURCE_DIR}/resources/desktop/${entry}.desktop comment REGEX "^Comment=")
        string(REGEX REPLACE "^Name=" "" name "${name}")
        string(REGEX REPLACE "^Comment=" "" comment "${comment}")
    endif()
    if(NOT TARGET ${target})
        message(STATUS "Windows package: ${target}.exe is not built here and is left out")
        string(APPEND manifest "missing|${target}${CMAKE_EXECUTABLE_SUFFIX}|${name}\n")
        continue()
    endif()
    get_target_property(file ${target} OUTPUT_NAME)
    if(NOT file)
        set(file ${target})
    endif()
    string(APPEND file ${CMAKE_EXECUTABLE_SUFFIX})
    list(APPEND staged_targets ${target})
    list(APPEND staged_files ${stage}/${file})
    list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${stage}/${file})
    if(name)
        set(description "${name}")
    else()
        set(description "${target}")
    endif()
    list(APPEND sign_commands COMMAND bash ${sign_script} "${description}" ${stage}/${file})
    string(APPEND manifest "held|${file}|${name}\n")
    string(APPEND nsh_programs "!insertmacro \${Step} \"${file}\" \"${name}\" \"${comment}\"\n")
endforeach()
string(APPEND nsh_programs "!macroend\n")

# What the installer takes from the build, and what scripts/windows_package.sh checks against.
file(GENERATE OUTPUT ${package_dir}/programs.nsh CONTENT
"; Made by CMake (cmake/windows_package.cmake) for resources/windows/firmware-updaters.nsi.
!define PRODUCT_VERSION \"${PROJECT_VERSION}\"
!define PRODUCT_VERSION_QUAD \"${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0\"
!define PRODUCT_PUBLISHER \"${UPDATERS_VENDOR}\"
!define STAGE \"${stage}\"
!define SUITE_ICON \"${suite_icon}\"
!define OUT_FILE \"${setup}\"
!define SIGN_SCRIPT \"${sign_script}\"
${nsh_programs}")
file(GENERATE OUTPUT ${package_dir}/programs.txt CONTENT "${manifest}")

# The staging folder, made anew so that nothing stale reaches the archive; the programs
# stripped, as in the .deb, then signed (last: a signature covers the file as shipped), and the
# README under a name Windows opens.
add_custom_command(OUTPUT ${stage}/README.txt ${staged_files}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${stage}/README.txt
    ${stage_commands}
    COMMAND ${CMAKE_STRIP} --strip-unneeded ${staged_files}
    ${sign_commands}
    DEPENDS ${staged_targets} ${PROJECT_SOURCE_DIR}/README.md ${sign_script}
    COMMENT "Staging ${package_name}-windows" VERBATIM)

# The archive holds the staging folder itself, so that it unpacks into one folder.
add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip ${package_name}-windows
    DEPENDS ${stage}/README.txt ${staged_files}
    WORKING_DIRECTORY ${package_dir}
    COMMENT "Archiving ${package_name}-windows.zip" VERBATIM)

find_program(MAKENSIS makensis)
if(MAKENSIS)
    add_custom_command(OUTPUT ${setup}
        COMMAND ${MAKENSIS} -V2 -DCONFIG=${package_dir}/programs.nsh ${nsi}
        DEPENDS ${nsi} ${package_dir}/programs.nsh ${stage}/README.txt ${staged_files}
            ${suite_icon} serial_window_resources ${sign_script}
        WORKING_DIRECTORY ${package_dir}
        COMMENT "Making ${package_name}-setup.exe" VERBATIM)
    add_custom_target(windows_package DEPENDS ${setup} ${archive})
else()
    message(STATUS "Windows package: makensis not found (Debian package nsis): the archive only")
    add_custom_target(windows_package DEPENDS ${archive})
endif()
