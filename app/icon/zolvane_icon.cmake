# Icon 128 comes from icon/zolvane.svg: rsvg-convert draws each size as a PNG (installed for the
# desktop's icon theme) and ImageMagick packs them into one .ico with the thirteen images Windows
# programs ship: 48, 32, 24 and 16 pixels at 16 and at 256 colours, then 256 (PNG-compressed), 48,
# 32, 24 and 16 at 32 bits. The .ico's bytes become a C++ source for the resource table.
find_program(ZOLVANE_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ZOLVANE_CONVERT convert REQUIRED)
set(ZOLVANE_ICON_SVG ${CMAKE_CURRENT_LIST_DIR}/zolvane.svg)
set(ZOLVANE_ICON_SIZES 16 24 32 48 256)
set(zolvane_icon_pngs)
foreach(size IN LISTS ZOLVANE_ICON_SIZES)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/zolvane-${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${ZOLVANE_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${ZOLVANE_ICON_SVG}
    DEPENDS ${ZOLVANE_ICON_SVG}
    COMMENT "Drawing the ${size}-pixel icon"
    VERBATIM)
  list(APPEND zolvane_icon_pngs ${png})
endforeach()
# The paletted images get an on/off mask (alpha cut at half) with black under it, as the .ico
# format draws them.
set(zolvane_ico_images)
foreach(colours 16 256)
  foreach(size 48 32 24 16)
    list(APPEND zolvane_ico_images
         "(" zolvane-${size}.png -channel A -threshold 50% +channel -background black
         -alpha background +dither -colors ${colours} ")")
  endforeach()
endforeach()
list(APPEND zolvane_ico_images zolvane-256.png zolvane-48.png zolvane-32.png zolvane-24.png
     zolvane-16.png)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/zolvane.ico
  COMMAND ${ZOLVANE_CONVERT} ${zolvane_ico_images} zolvane.ico
  DEPENDS ${zolvane_icon_pngs}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  COMMENT "Packing the icon"
  VERBATIM)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/zolvane_icon.cpp
  COMMAND ${CMAKE_COMMAND} -DICO=zolvane.ico -DOUT=zolvane_icon.cpp
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_icon.cmake
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/zolvane.ico ${CMAKE_CURRENT_LIST_DIR}/embed_icon.cmake
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM)
add_custom_target(zolvane_icon DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/zolvane_icon.cpp)
