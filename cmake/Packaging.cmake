# Installed layout (Linux): the executable in <prefix>/bin and its data in one resource
# directory, <prefix>/share/quenvar (assets/ and config.json). The program recognises
# this layout from where its executable sits (tunnel/platform.cpp).
include(GNUInstallDirs)

install(TARGETS quenvar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES config.json DESTINATION ${CMAKE_INSTALL_DATADIR}/quenvar)
install(FILES assets/icon.png assets/logo.png DESTINATION ${CMAKE_INSTALL_DATADIR}/quenvar/assets)
install(DIRECTORY assets/tray DESTINATION ${CMAKE_INSTALL_DATADIR}/quenvar/assets FILES_MATCHING PATTERN "*.png")
install(FILES packaging/quenvar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The root helper and the password dialog for sudo, where the program looks for them
# (root's, writable by nobody else), and the polkit action that names the helper alone.
if(NOT WIN32)
  install(TARGETS quenvar-helper quenvar-askpass RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quenvar)
endif()
install(FILES packaging/com.quenvar.helper.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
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
# No DNS stack: the helper applies the tunnel's name server through what the machine
# already runs (systemd-resolved, resolvconf, or /etc/resolv.conf itself), so installing
# Quenvar never replaces the machine's resolver. nftables for the helper's leak
# protection table. pkexec on its own: with the desktop's polkit agent it asks in the
# dialog the user knows; sudo with Quenvar's own password dialog is the route where it is
# missing. tk-tktray gives the tray icon on X11 trays that take only XEmbed icons.
# libsystemd0 (sd-bus, for the tray) comes in through shlibdeps, as every linked library
# does.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wireguard-tools, nftables, pkexec, tk-tktray")
# prerm: on removal (not on upgrade) the helper's disconnect, then the table and the
# markers, whatever it left.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/packaging/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
