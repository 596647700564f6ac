# The dialog program's Windows build: Zolvane.exe, with its resources and manifest.
enable_language(RC)
include(icon/zolvane_icon.cmake)

# The window half of the program: the progress window, its texts, the templates and icon 128.
add_library(zv_app_window STATIC
  progressdlg.cpp
  upload_progress.cpp
  zolvane_rc.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/zolvane_icon.cpp)
zolvane_area(zv_app_window app)
add_dependencies(zv_app_window zolvane_icon)
target_link_libraries(zv_app_window PUBLIC zv_mfc zv_upload)

# The version block, icon 128 (the .ico made beside it) and the manifest, for any program here.
configure_file(version.h.in ${CMAKE_CURRENT_BINARY_DIR}/version.h @ONLY)
set(zolvane_resources ${CMAKE_CURRENT_SOURCE_DIR}/zolvane.rc)
set_source_files_properties(${zolvane_resources} PROPERTIES OBJECT_DEPENDS
  "${CMAKE_CURRENT_BINARY_DIR}/version.h;${CMAKE_CURRENT_BINARY_DIR}/zolvane.ico;${CMAKE_CURRENT_SOURCE_DIR}/zolvane.manifest;${CMAKE_CURRENT_SOURCE_DIR}/resource.h")

# A Unicode GUI program: wWinMain, no console.
function(zolvane_windows_program target)
  target_sources(${target} PRIVATE ${zolvane_resources})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  target_link_options(${target} PRIVATE -municode -mwindows)
endfunction()

add_library(zv_app STATIC zolvane.cpp zolvanedlg.cpp)
# The resource table in zv_app_window is made of static objects nothing names: linked whole.
target_link_libraries(zv_app PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,zv_app_window>" zv_upload
                      PRIVATE zv_win32)
add_executable(zolvane main_windows.cpp)
zolvane_windows_program(zolvane)
# theApp is a static object nothing names, so the library is linked whole.
target_link_libraries(zolvane PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zv_app>")

if(NOT ZOLVANE_TESTS)
  return()
endif()

# The progress window's tests, as on Linux, the resources read back from the test program, and
# the box the dialog shows when no token comes, under Wine on a display of their own with a window
# manager.
add_executable(test_app_window
  progressdlg_test.cpp
  resources_windows_test.cpp
  token_failure_box_windows_test.cpp
  upload_progress_test.cpp
  zolvanedlg.cpp
  ../platform/mfc/gui_test_environment.cpp
  ${zolvane_resources})
target_include_directories(test_app_window PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(test_app_window PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zv_app_window>"
                      zv_mfc_testing zv_testing_base version GTest::gtest GTest::gtest_main)
set_target_properties(test_app_window PROPERTIES CROSSCOMPILING_EMULATOR
  "${PROJECT_SOURCE_DIR}/tests/with_display;${PROJECT_SOURCE_DIR}/tests/windows/with_window_manager;${PROJECT_SOURCE_DIR}/cmake/wine-run")
# Windows of one wineserver share one foreground window (platform/mfc/CMakeLists.windows.cmake).
gtest_discover_tests(test_app_window DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     NO_PRETTY_VALUES PROPERTIES RESOURCE_LOCK wine_foreground)

# The real program driven with real key presses through an upload to the Linux sandbox
# (tests/CMakeLists.txt names it), cancelled and then resumed, with screenshots of the dialog,
# the progress window and both boxes.
if(ZOLVANE_LINUX_SANDBOX)
  add_test(NAME zolvane_driven
           COMMAND ${PROJECT_SOURCE_DIR}/tests/with_display
                   ${PROJECT_SOURCE_DIR}/tests/windows/with_window_manager
                   bash ${PROJECT_SOURCE_DIR}/tests/windows/drive_zolvane.sh
                   $<TARGET_FILE:zolvane> ${ZOLVANE_LINUX_SANDBOX} ${PROJECT_BINARY_DIR}/screenshots)
  set_tests_properties(zolvane_driven PROPERTIES TIMEOUT 300
                       RESOURCE_LOCK "wine_resume_records;wine_foreground")
endif()

# zolvane.exe on a Wine desktop with no display driver, in a prefix of the test's own: its status
# says the dialog could not be created; and scripts/wine-env makes a prefix that leaves none.
add_test(NAME zolvane_desktop_without_display
         COMMAND ${PROJECT_SOURCE_DIR}/tests/with_display
                 ${PROJECT_SOURCE_DIR}/tests/windows/with_window_manager
                 bash ${PROJECT_SOURCE_DIR}/tests/windows/desktop_without_display.sh
                 $<TARGET_FILE:zolvane>)
# Making a prefix keeps both cores busy for about 20 s: alone, so that the window tests that
# time key presses are not starved meanwhile.
set_tests_properties(zolvane_desktop_without_display PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)

# The dialog's failure box against the Linux sandbox, its text read back through the test seam.
if(ZOLVANE_LINUX_SANDBOX)
  add_executable(test_app_dialog
    zolvanedlg_windows_test.cpp
    ../platform/mfc/gui_test_environment.cpp)
  target_link_libraries(test_app_dialog PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zv_app>"
                        zv_mfc_testing GTest::gtest GTest::gtest_main)
  add_test(NAME dialog_failure_box
           COMMAND ${PROJECT_SOURCE_DIR}/tests/with_display
                   ${PROJECT_SOURCE_DIR}/tests/windows/with_window_manager
                   bash ${PROJECT_SOURCE_DIR}/tests/windows/dialog_failure_box.sh
                   $<TARGET_FILE:test_app_dialog> ${ZOLVANE_LINUX_SANDBOX})
  set_tests_properties(dialog_failure_box PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_foreground)
endif()
