# Writes the bytes of an .ico as a C++ source for the resource table (icon 128).
# Usage: cmake -DICO=<in.ico> -DOUT=<out.cpp> -P embed_icon.cmake
file(READ "${ICO}" hex HEX)
string(REPEAT "[0-9a-f]" 32 row)
string(REGEX REPLACE "(${row})" "\\1\n    " hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(STRIP "${bytes}" bytes)
file(WRITE "${OUT}.tmp"
     "// Generated from zolvane.svg at build time: icon 128, the bytes of zolvane.ico.\n"
     "#include <cstddef>\n\n"
     "extern const unsigned char kZolvaneIcon[];\n"
     "extern const std::size_t kZolvaneIconSize;\n\n"
     "const unsigned char kZolvaneIcon[] = {\n    ${bytes}\n};\n"
     "const std::size_t kZolvaneIconSize = sizeof(kZolvaneIcon);\n")
file(RENAME "${OUT}.tmp" "${OUT}")
