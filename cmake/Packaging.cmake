# Installed layout (Linux): the executable in <prefix>/bin and its data in one resource
# directory, <prefix>/share/quenvar (assets/ and config.json). The program recognises
# this layout from where its executable sits (tunnel/platform.cpp).
include(GNUInstallDirs)

install(TARGETS quenvar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES config.json DESTINATION ${CMAKE_INSTALL_DATADIR}/quenvar)
install(FILES assets/icon.png assets/logo.png DESTINATION ${CMAKE_INSTALL_DATADIR}/quenvar/assets)
install(FILES packaging/quenvar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# pkexec asks once per five minutes, not once per step, for Quenvar's wg-quick runs.
install(FILES packaging/com.quenvar.wg-quick.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES assets/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME quenvar.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenvar)
set(CPACK_PACKAGE_VENDOR "Quenvar")
set(CPACK_PACKAGE_CONTACT "Quenvar <support@quenvar.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quenvar VPN Client")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Any resolvconf provider will do (they conflict with each other): whichever the system
# has satisfies it, as with wireguard-tools' own Suggests.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wireguard-tools, systemd-resolved | openresolv | resolvconf, pkexec | sudo")
include(CPack)
