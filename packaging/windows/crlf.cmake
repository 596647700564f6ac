# Copies IN to OUT with CR LF line ends, for Notepad and the Windows tools that want them, and
# with @PROJECT_VERSION@ replaced by VERSION, so the texts name the one project version. OUT starts
# with a UTF-8 byte-order mark: without one, Notepad before Windows 10 1903 and many other Windows
# editors read the file in the ANSI code page and garble its Chinese.
file(READ "${IN}" text)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
string(FIND "${text}" "${bom}" at)
if(NOT at EQUAL 0)
  set(text "${bom}${text}")
endif()
file(WRITE "${OUT}" "${text}")
