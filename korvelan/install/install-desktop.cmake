# Run by "cmake --install": the window programs' launchers in share/applications of the prefix
# given at install time (below DESTDIR when one is set), their Exec lines naming the prefix's bin,
# written by KR_DESKTOP_ENTRIES (the build's kr-desktop-entries).
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
execute_process(COMMAND "${KR_DESKTOP_ENTRIES}" "${CMAKE_INSTALL_PREFIX}/bin" "${target}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Cannot write the launchers into ${target}: ${err}")
endif()
foreach(name "Korvelan" "Korvelan Explorer" "Korvelan Runner")
  message(STATUS "Installing: ${target}/${name}.desktop")
endforeach()
