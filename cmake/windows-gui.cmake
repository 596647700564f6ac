# The dialog layer's Windows build: platform/mfc over plain Win32, with the system's text calls
# under platform/win32. Included by the top-level CMakeLists.txt when WIN32; the areas under the
# dialog join once they build for Windows.

# <windows.h> stands under platform/win32's headers: no min/max macros over std::min, only the core
# of the API, the calls of Windows 7 and later, and the wide (W) calls under the plain names, as
# the program is a Unicode program.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 UNICODE _UNICODE)

# The text conversions over the system's MultiByteToWideChar and WideCharToMultiByte.
add_library(zv_win32 STATIC platform/win32/convert.cpp)
zolvane_area(zv_win32 platform/win32)

add_subdirectory(platform/mfc)

# The transfer rate the progress window shows, from the upload area, which has no other part
# here yet.
add_library(zv_transfer_rate STATIC upload/transfer_rate.cpp)
zolvane_area(zv_transfer_rate upload)

add_subdirectory(app)
