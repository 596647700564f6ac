# The MFC layer over plain Win32: dialog templates made into DLGTEMPLATEEX for the dialog
# manager, MessageBoxW, the common controls' progress bar, the shell's dropped files. The files
# without a suffix are shared with the Linux build; each *_win32.cpp stands where the Linux build
# has its *_wx.cpp.
add_library(zv_mfc STATIC
  cmdtarget.cpp
  cstring.cpp
  dc.cpp
  dialog.cpp
  msgbox.cpp
  progressctrl.cpp
  resources.cpp
  trace.cpp
  ui_seam.cpp
  winapp.cpp
  wnd.cpp
  dc_win32.cpp
  dialog_template_win32.cpp
  dialog_win32.cpp
  icon_win32.cpp
  menu_win32.cpp
  msgbox_win32.cpp
  progressctrl_win32.cpp
  trace_output_win32.cpp
  winapp_win32.cpp
  wnd_win32.cpp)
zolvane_area(zv_mfc platform/mfc)
target_link_libraries(zv_mfc PUBLIC zv_win32 comctl32 shell32 user32 gdi32)

if(NOT ZOLVANE_TESTS)
  return()
endif()

add_library(zv_mfc_testing STATIC testing_seam.cpp testing_modal_win32.cpp testing_probes_win32.cpp)
target_link_libraries(zv_mfc_testing PUBLIC zv_mfc)

# The layer's window tests, the same as on Linux but for two that are about Linux: GTK's stand-in
# for the system menu (Windows has the real one, tested in dialog_win32_test.cpp) and narrow
# text in POSIX locales (cstring_win32_test.cpp reads it in the system's ANSI code page). They
# run under Wine on a display of their own, with a window manager
# (tests/windows/with_window_manager).
add_executable(test_mfc
  cstring_test.cpp
  cstring_win32_test.cpp
  dialog_runtime_test.cpp
  dialog_template_win32_test.cpp
  dialog_test.cpp
  dialog_win32_test.cpp
  gui_test_environment.cpp
  message_map_test.cpp
  test_app.cpp)
target_link_libraries(test_mfc PRIVATE zv_mfc_testing GTest::gtest GTest::gtest_main)
set_target_properties(test_mfc PROPERTIES CROSSCOMPILING_EMULATOR
  "${PROJECT_SOURCE_DIR}/tests/with_display;${PROJECT_SOURCE_DIR}/tests/windows/with_window_manager;${PROJECT_SOURCE_DIR}/cmake/wine-run")
# Every program under one wineserver shares one desktop, and so one foreground window, whatever
# display each draws on: a dialog that its window manager activates takes the activation, and the
# keyboard focus, from another test's dialog. Tests that show windows take turns
# (RESOURCE_LOCK wine_foreground) while the rest run beside them.
gtest_discover_tests(test_mfc DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  TEST_FILTER "-DialogTest.TheSystemMenuOpensOnRightClickAndAltSpaceAndRoutesItsIds:CStringTest.NarrowTextIsReadInTheAnsiCodePage"
  PROPERTIES RESOURCE_LOCK wine_foreground)
