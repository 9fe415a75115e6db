# Windows (MinGW-w64 cross build, tools/windows/): the Qt and MinGW run-time
# DLLs beside the programs, in the build tree and in an installation, and the
# settings the tests need under Wine.

set(ZEB_HOST_BUILD_DIR "" CACHE PATH
    "A native build tree of the same sources: its zebglyphs and sample database are used here")
if(NOT IS_DIRECTORY "${ZEB_HOST_BUILD_DIR}")
  message(FATAL_ERROR "Set ZEB_HOST_BUILD_DIR to a native build tree (bash tools/dev.sh windows does)")
endif()

add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)

get_filename_component(ZEB_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)

# What a counter needs, and what only the tests need (offscreen platform, QtTest).
set(ZEB_QT_DLLS Core Gui Widgets Sql Xml Network)
set(ZEB_QT_PLUGINS
  platforms/qwindows.dll styles/qwindowsvistastyle.dll
  sqldrivers/qsqlite.dll sqldrivers/qsqlodbc.dll
  tls/qschannelbackend.dll tls/qcertonlybackend.dll)
set(ZEB_QT_TEST_DLLS Test)
set(ZEB_QT_TEST_PLUGINS platforms/qoffscreen.dll)

set(ZEB_MINGW_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(path "${path}" ABSOLUTE)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "MinGW run-time ${dll} not found")
  endif()
  list(APPEND ZEB_MINGW_DLLS "${path}")
endforeach()

set(ZEB_QT_CONF "${CMAKE_BINARY_DIR}/qt.conf")
file(WRITE "${ZEB_QT_CONF}" "[Paths]\nPrefix = .\nPlugins = .\n")

# Build tree: everything beside the test programs in bin/, the stand-in
# fonts of a missing Arial included.
set(bin "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
set(copies)
foreach(name ${ZEB_QT_DLLS} ${ZEB_QT_TEST_DLLS})
  list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different "${ZEB_QT_PREFIX}/bin/Qt6${name}.dll" "${bin}/")
endforeach()
foreach(plugin ${ZEB_QT_PLUGINS} ${ZEB_QT_TEST_PLUGINS})
  get_filename_component(folder ${plugin} DIRECTORY)
  list(APPEND copies COMMAND ${CMAKE_COMMAND} -E make_directory "${bin}/${folder}"
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different "${ZEB_QT_PREFIX}/plugins/${plugin}" "${bin}/${folder}/")
endforeach()
set(ZEB_STANDIN_FONTS "${ZEB_LIBERATION_DIR}/LiberationSans-Regular.ttf" "${ZEB_LIBERATION_DIR}/LiberationSans-Bold.ttf")
add_custom_target(zebruntime ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${bin}" "${bin}/fonts"
  ${copies}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZEB_STANDIN_FONTS} "${bin}/fonts/"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZEB_MINGW_DLLS} "${ZEB_QT_CONF}" "${bin}/"
  COMMENT "Copying the Qt and MinGW run-time DLLs to bin/"
  VERBATIM)

# Installation: what a counter needs.
foreach(name ${ZEB_QT_DLLS})
  install(FILES "${ZEB_QT_PREFIX}/bin/Qt6${name}.dll" DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
foreach(plugin ${ZEB_QT_PLUGINS})
  get_filename_component(folder ${plugin} DIRECTORY)
  install(FILES "${ZEB_QT_PREFIX}/plugins/${plugin}" DESTINATION ${CMAKE_INSTALL_BINDIR}/${folder})
endforeach()
install(FILES ${ZEB_MINGW_DLLS} "${ZEB_QT_CONF}" DESTINATION ${CMAKE_INSTALL_BINDIR})
# Debian's libstdc++-6.dll carries its debugging information (23 MB); a
# stripped install (--strip) drops it, as it does from our own files.
foreach(dll ${ZEB_MINGW_DLLS})
  get_filename_component(name "${dll}" NAME)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\")
endif()")
endforeach()
# The stand-in for Arial where a machine lacks it (Wine has none), with its
# licence; the module loads it only then (hostlib::arial).
install(FILES ${ZEB_STANDIN_FONTS} DESTINATION ${CMAKE_INSTALL_BINDIR}/fonts)
install(FILES /usr/share/doc/fonts-liberation2/copyright DESTINATION ${CMAKE_INSTALL_BINDIR}/fonts
        RENAME LICENSE.txt)
# The host folder's own data folder, which Confirm writes to.
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_BINDIR}/Dados/Cadastros)

# Tests run under Wine (CMAKE_CROSSCOMPILING_EMULATOR). Wine hands no QT_*
# variable to the program, so they go with its WINE prefix; QtTest writes to
# the debugger channel unless told to use stderr; the offscreen platform on
# Windows reads its fonts from one folder: the Arial-metric Liberation fonts
# that the native build uses for Arial too.
set(ZEB_TEST_FONT_DIR "${CMAKE_BINARY_DIR}/testfonts")
file(GLOB liberation "${ZEB_LIBERATION_DIR}/LiberationSans-*.ttf")
file(COPY ${liberation} DESTINATION "${ZEB_TEST_FONT_DIR}")

# A path of this machine as the Windows program under Wine sees it.
function(zeb_windows_path out path)
  if(CMAKE_CROSSCOMPILING_EMULATOR AND path MATCHES "^/")
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

zeb_windows_path(fontdir "${ZEB_TEST_FONT_DIR}")
set(ZEB_TEST_PLATFORM_ENV
  "QT_QPA_PLATFORM=offscreen;WINEQT_QPA_PLATFORM=offscreen;WINEQT_QPA_FONTDIR=${fontdir};WINEQT_FORCE_STDERR_LOGGING=1;WINEDEBUG=-all")
