# What `cmake --install` puts in place besides the programs (installed where they are built),
# and the .deb that CPack makes of it.

foreach(_app corvane-panel-bootloader lumaris-bootloader)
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME firmware-updaters)
set(CPACK_PACKAGE_VENDOR "${UPDATERS_VENDOR}")
set(CPACK_PACKAGE_CONTACT "Firmware updaters team <firmware-updaters@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware update programs for the panel and the portable instrument")
set(CPACK_PACKAGE_DESCRIPTION
    "CorvanePanelBootloader updates the panel's boards over their USB serial port,\nLumarisBootloader the instrument's boards over USB HID, and bootflash runs the same\nupdates from the command line. boardsim is a simulated board to try them with.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the libraries the programs link, with their versions
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, qt6-qpa-plugins, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/resources/desktop/postinst)
set(CPACK_STRIP_FILES ON)
include(CPack)
