# Copies IN to OUT with CR LF line ends, for Notepad and the Windows tools that want them, and
# with @PROJECT_VERSION@ replaced by VERSION, so the texts name the one project version.
file(READ "${IN}" text)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
