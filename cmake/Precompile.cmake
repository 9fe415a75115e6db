# The Qt and standard headers nearly every source includes, compiled once
# per build tree: parsing them was about a third of each compile. One target
# makes the precompiled header, with the tree's own flags; every C++ target
# built on the product's libraries reuses it (zeb_precompile_headers at the
# end of the top-level CMakeLists.txt). The tests' own header (zebtestpch)
# adds QtTest, whose headers read the Qt modules a test links (QT_GUI_LIB,
# QT_WIDGETS_LIB, QT_NETWORK_LIB) and the test's folders: every test links
# the same modules (zeb_add_test), and the folders, which only QFINDTESTDATA
# uses (no test does), are left out of Qt6::Test's definitions.
option(ZEB_PCH "Precompile the common Qt headers once per build tree" ON)

set(ZEB_PCH_HEADERS
  <algorithm> <atomic> <cstdint> <cstdio> <cstring> <functional> <memory> <optional> <vector>
  <QApplication> <QByteArray> <QCoreApplication> <QDateTime> <QDeadlineTimer> <QDialog> <QDir>
  <QElapsedTimer> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject>
  <QKeyEvent> <QLabel> <QLineEdit> <QList> <QPainter> <QPointer> <QProcess> <QRegularExpression>
  <QSqlDatabase> <QSqlError> <QSqlQuery> <QString> <QStringList> <QTemporaryDir> <QThread>
  <QTimer> <QVariant> <QWidget>)

# The libraries whose users see Widgets and Sql, which the header includes.
set(ZEB_PCH_USERS_OF zebplatform hostlib hux00002 zeb00400 zebtestsupport)

if(ZEB_PCH)
  set(zeb_pch_source ${CMAKE_BINARY_DIR}/zebpch.cpp)
  if(NOT EXISTS ${zeb_pch_source})
    file(WRITE ${zeb_pch_source} "// The target that makes the shared precompiled header.\n")
  endif()
  add_library(zebpch OBJECT ${zeb_pch_source})
  set_target_properties(zebpch PROPERTIES AUTOMOC OFF AUTORCC OFF)
  target_link_libraries(zebpch PRIVATE Qt6::Widgets Qt6::Sql)
  target_precompile_headers(zebpch PRIVATE ${ZEB_PCH_HEADERS})
  if(ZEB_BUILD_TESTS)
    set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)
    add_library(zebtestpch OBJECT ${zeb_pch_source})
    set_target_properties(zebtestpch PROPERTIES AUTOMOC OFF AUTORCC OFF)
    target_link_libraries(zebtestpch PRIVATE Qt6::Test Qt6::Widgets Qt6::Sql Qt6::Network)
    target_precompile_headers(zebtestpch PRIVATE ${ZEB_PCH_HEADERS} <QTest>)
  endif()
endif()

# zeb_precompile_headers(DIR): every C++ target under DIR that links one of
# ZEB_PCH_USERS_OF reuses zebpch's header.
function(zeb_precompile_headers dir)
  if(NOT ZEB_PCH)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(t MATCHES "^zeb(test)?pch$" OR NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(NOT sources MATCHES "\\.cpp" OR NOT libs)
      continue()
    endif()
    set(user OFF)
    set(pch zebpch)
    if(TARGET zebtestpch AND "Qt6::Test" IN_LIST libs)
      set(pch zebtestpch)
    endif()
    if(t IN_LIST ZEB_PCH_USERS_OF)
      set(user ON)
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" lib "${lib}")
      if(lib IN_LIST ZEB_PCH_USERS_OF OR lib STREQUAL "Qt6::Widgets")
        set(user ON)
      endif()
    endforeach()
    if(user)
      target_precompile_headers(${t} REUSE_FROM ${pch})
      # A program's moc output is included by its own source (the tests'
      # "tst_x.moc"), which leaves AUTOMOC's file empty: loading the header
      # there would cost more than the file.
      if(type STREQUAL "EXECUTABLE")
        get_target_property(bin ${t} BINARY_DIR)
        set_source_files_properties(${bin}/${t}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${t}
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zeb_precompile_headers(${sub})
  endforeach()
endfunction()
