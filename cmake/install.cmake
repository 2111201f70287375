# What `cmake --install` puts in place besides the programs (installed where they are built),
# and the .deb that CPack makes of it.

foreach(_app corvane-panel-bootloader lumaris-bootloader firmware-station)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/${_app}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/${_app}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    foreach(_size 16 32 48 64 128 256)
        install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/${_size}x${_size}/apps/${_app}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
    endforeach()
endforeach()
set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/firmware-updaters)  # named after the package
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${_docdir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${_docdir})

if(NOT WIN32)
    # The manual pages, compressed as Debian keeps them, and bootflash's bash completion.
    set(_man ${CMAKE_BINARY_DIR}/man)
    foreach(_page bootflash boardsim)
        add_custom_command(OUTPUT ${_man}/${_page}.1.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${_man}
            COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/man/${_page}.1 > ${_man}/${_page}.1.gz
            DEPENDS ${PROJECT_SOURCE_DIR}/resources/man/${_page}.1)
        list(APPEND _pages ${_man}/${_page}.1.gz)
    endforeach()
    # Debian's packages carry their changelog, compressed, beside the copyright file.
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
        COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/resources/changelog)
    add_custom_target(man_pages ALL DEPENDS ${_pages} ${CMAKE_BINARY_DIR}/changelog.gz)
    install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${_docdir})
    install(FILES ${_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/completion/bootflash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

    # The package's copyright file, in Debian's machine-readable form, made from LICENSE.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
    string(REGEX REPLACE "\n$" "" _license "${_license}")
    string(REPLACE "\n" ";" _license "${_license}")  # the text holds no ';'
    list(SUBLIST _license 4 -1 _terms)  # after the title, the copyright line and a blank line
    set(_copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    string(APPEND _copyright "Upstream-Name: firmware-updaters\n\n")
    string(APPEND _copyright "Files: *\nCopyright: 2026 the firmware-updaters authors\nLicense: Expat\n")
    foreach(_line IN LISTS _terms)
        if(_line STREQUAL "")
            string(APPEND _copyright " .\n")
        else()
            string(APPEND _copyright " ${_line}\n")
        endif()
    endforeach()
    file(WRITE ${CMAKE_BINARY_DIR}/copyright "${_copyright}")
    install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${_docdir})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME firmware-updaters)
set(CPACK_PACKAGE_VENDOR "${UPDATERS_VENDOR}")
set(CPACK_PACKAGE_CONTACT "Firmware updaters team <firmware-updaters@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware update programs for the panel and the portable instrument")
set(CPACK_PACKAGE_DESCRIPTION
    "CorvanePanelBootloader updates the panel's boards over their USB serial\nport, LumarisBootloader the instrument's boards over USB HID, and\nbootflash runs the same updates from the command line, on several boards\nat once. FirmwareStation programs every board plugged into a production\nfixture. boardsim is a simulated board to try them with.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the libraries the programs link, with their versions
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, qt6-qpa-plugins, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/resources/desktop/postinst)
set(CPACK_STRIP_FILES ON)
include(CPack)
