# The texts of the desktop entries in every language the application speaks, from
# config/desktop_entry.json: a field maps a locale as Desktop Entry files name it ("de",
# "zh_CN"; "" for the value without a locale) to its text.
set(OSTREL_DESKTOP_TEXTS ${CMAKE_SOURCE_DIR}/config/desktop_entry.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OSTREL_DESKTOP_TEXTS})

# ostrel_desktop_lines(var field key): "key=text" and "key[locale]=text" lines.
# ostrel_desktop_cpp_items(var field): {"locale", "text"} items of a C++ initializer list,
#   one a line.
function(ostrel_desktop_texts_each field out_lines key out_items)
  file(READ ${OSTREL_DESKTOP_TEXTS} texts)
  string(JSON count LENGTH "${texts}" ${field})
  math(EXPR last "${count} - 1")
  set(lines "")
  set(items "")
  foreach(i RANGE ${last})
    string(JSON locale MEMBER "${texts}" ${field} ${i})
    string(JSON text GET "${texts}" ${field} "${locale}")
    if(text MATCHES "[\"\\\n]")
      message(FATAL_ERROR "${OSTREL_DESKTOP_TEXTS}: ${field} \"${locale}\" holds a quote, backslash or line feed")
    endif()
    if(locale STREQUAL "")
      string(APPEND lines "${key}=${text}\n")
    else()
      string(APPEND lines "${key}[${locale}]=${text}\n")
    endif()
    string(APPEND items "      {\"${locale}\", \"${text}\"},\n")
  endforeach()
  set(${out_lines} "${lines}" PARENT_SCOPE)
  set(${out_items} "${items}" PARENT_SCOPE)
endfunction()

function(ostrel_desktop_lines var field key)
  ostrel_desktop_texts_each(${field} lines ${key} items)
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()

function(ostrel_desktop_cpp_items var field)
  ostrel_desktop_texts_each(${field} lines ignored items)
  set(${var} "${items}" PARENT_SCOPE)
endfunction()
