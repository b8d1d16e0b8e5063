# The receiver's windows and dialogs: an internal static library of the
# program (the tests link it as the program does), and the English
# translation compiled with the Qt tools into bin/Languages, where the
# language controller looks for "kavroshare_<code>.qm" beside the program.
include(GNUInstallDirs)
find_package(Qt5 REQUIRED COMPONENTS Widgets LinguistTools)

# The windows that need no controller; the device list, the file transfer
# window, the pin code window and the main window reach the controller hub
# and are built with the program's other classes (they are not in this
# list).
set(KS_APP_WINDOWS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Dialogs.cpp ${CMAKE_CURRENT_LIST_DIR}/Dialogs.h
  ${CMAKE_CURRENT_LIST_DIR}/NotifyWindow.cpp ${CMAKE_CURRENT_LIST_DIR}/NotifyWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/PeerText.cpp ${CMAKE_CURRENT_LIST_DIR}/PeerText.h
  ${CMAKE_CURRENT_LIST_DIR}/DeviceNameChangeDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/DeviceNameChangeDialog.h
  ${CMAKE_CURRENT_LIST_DIR}/MoreDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/MoreDialog.h
  ${CMAKE_CURRENT_LIST_DIR}/NetworkInfoMetaType.h)
add_library(ks_app_windows STATIC ${KS_APP_WINDOWS_SOURCES})
# Forms (<Name>.ui beside the class that includes "ui_<Name>.h") go through uic.
set_target_properties(ks_app_windows PROPERTIES AUTOMOC ON AUTOUIC ON)
ks_include_folders(ks_app_windows PUBLIC app)
target_link_libraries(ks_app_windows PUBLIC Widgetry Commonry Qt5::Widgets PRIVATE ks_platform)
ks_target_defaults(ks_app_windows)

set(KS_APP_LANGUAGES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Languages)
file(MAKE_DIRECTORY ${KS_APP_LANGUAGES})
set(KS_APP_TS ${CMAKE_CURRENT_LIST_DIR}/translations/kavroshare_en.ts)
set_source_files_properties(${KS_APP_TS} PROPERTIES OUTPUT_LOCATION ${KS_APP_LANGUAGES})
qt5_add_translation(KS_APP_QM ${KS_APP_TS})
add_custom_target(ks_app_translations ALL DEPENDS ${KS_APP_QM})
add_dependencies(ks_app_windows ks_app_translations)
install(FILES ${KS_APP_QM} DESTINATION ${CMAKE_INSTALL_BINDIR}/Languages)
