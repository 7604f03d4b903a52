# The Windows installer, quenvar-<version>-x64.msi (quenvar.exe and quenvar-helper.exe with
# their data files), built beside quenvar.exe with wixl
# (Debian package wixl, from msitools) by packaging/windows/build-msi.
#
# QUENVAR_WIREGUARD_MSI names the WireGuard for Windows installer package that the MSI
# carries beside the program (the program installs the engine from it on first use). It
# cannot be fetched here and is never kept in the repository, so the build takes it from
# wherever the builder has it; without it the MSI installs the program alone, and the
# program reports "VPN engine package missing" until WireGuard is installed.
set(QUENVAR_WIREGUARD_MSI "" CACHE FILEPATH "WireGuard for Windows installer package (wireguard-amd64.msi) to carry in the MSI")
set(QUENVAR_MSI "${CMAKE_BINARY_DIR}/quenvar-${PROJECT_VERSION}-x64.msi")

find_program(QUENVAR_WIXL wixl)
if(NOT QUENVAR_WIXL)
  message(WARNING "wixl not found (Debian package wixl): the Windows installer is not built")
  return()
endif()

if(QUENVAR_WIREGUARD_MSI)
  if(NOT EXISTS "${QUENVAR_WIREGUARD_MSI}")
    message(FATAL_ERROR "QUENVAR_WIREGUARD_MSI names no file: ${QUENVAR_WIREGUARD_MSI}")
  endif()
  message(STATUS "The MSI carries the WireGuard package ${QUENVAR_WIREGUARD_MSI}")
else()
  message(STATUS "No WireGuard package given (-DQUENVAR_WIREGUARD_MSI=FILE): the MSI installs without it, "
                 "and the program reports \"VPN engine package missing\" until WireGuard is installed")
endif()

file(GLOB_RECURSE QUENVAR_MSI_INPUTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/packaging/windows/* ${CMAKE_SOURCE_DIR}/assets/* ${CMAKE_SOURCE_DIR}/config.json)
add_custom_command(OUTPUT "${QUENVAR_MSI}"
  COMMAND bash "${CMAKE_SOURCE_DIR}/packaging/windows/build-msi" "${CMAKE_BINARY_DIR}" "${PROJECT_VERSION}"
          "${QUENVAR_MSI}" "${QUENVAR_WIREGUARD_MSI}"
  DEPENDS quenvar quenvar-helper ${QUENVAR_MSI_INPUTS} ${QUENVAR_WIREGUARD_MSI}
  COMMENT "Building the Windows installer quenvar-${PROJECT_VERSION}-x64.msi"
  VERBATIM)
add_custom_target(msi ALL DEPENDS "${QUENVAR_MSI}")
