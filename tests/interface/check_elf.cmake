# Checks the shared library's dynamic section and symbol table:
#   cmake -DLIBRARY=<path> -DREADELF=<readelf> [-DFASTCGI=ON] -P check_elf.cmake
# Fails when a NEEDED entry names anything but the C library (and, for the
# FastCGI flavour, libfcgi), or when the defined dynamic symbols differ from
# the public interface, or carry another version than the one that added them.
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
set(interface_1_0
  cgidata
  CGI_cleanup CGI_content_length_setup CGI_content_length_setup_RFC CGI_decode
  CGI_encode CGI_get_name_value_pair CGI_get_query CGI_get_value CGI_html_close
  CGI_html_out CGI_html_setup CGI_html_setup_RFC CGI_number_of_parameters
  CGI_plain_setup CGI_plain_setup_RFC CGI_print_env CGI_print_html_escaped
  CGI_print_namval CGI_save_env CGI_set_query CGI_split_namval CGI_tolower
  CGI_xml_setup)
set(interface_1_1
  CGI_accept CGI_delete_cookie CGI_delete_cookie_RFC CGI_exceeded_limit CGI_find_cookie CGI_find_file
  CGI_get_cookie CGI_get_env CGI_get_file CGI_header CGI_header_RFC CGI_json_form CGI_json_setup
  CGI_json_setup_RFC CGI_json_string CGI_keep_file CGI_number_of_cookies CGI_number_of_files
  CGI_read CGI_redirect CGI_redirect_RFC CGI_save_form CGI_set_cookie CGI_set_cookie_RFC
  CGI_set_limit CGI_set_upload_dir CGI_status CGI_status_RFC CGI_strerror CGI_write
  CGI_check_origin CGI_trust_origin CGI_get_integer CGI_get_choice CGI_get_next_value
  CGI_http_status)
set(interface_1_2
  CGI_json_type CGI_json_get_string CGI_json_get_integer CGI_json_get_bool CGI_json_get_choice
  CGI_json_count CGI_json_member CGI_json_value)
set(public_interface ${interface_1_0} ${interface_1_1} ${interface_1_2})

function(run_readelf out)
  execute_process(COMMAND "${READELF}" ${ARGN} "${LIBRARY}" -W
    OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} failed on ${LIBRARY}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# --- NEEDED: the C library (glibc's libc.so.6 or musl's libc.so) only ---
run_readelf(dynamic -d)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed_lines "${dynamic}")
set(needed)
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" entry "${line}")
  list(APPEND needed "${entry}")
endforeach()
message(STATUS "NEEDED: ${needed}")
set(allowed "^libc\\.so(\\.[0-9]+)?$")
if(FASTCGI)
  set(allowed "^(libc\\.so(\\.[0-9]+)?|libfcgi\\.so\\.0)$")
endif()
foreach(entry IN LISTS needed)
  if(NOT entry MATCHES "${allowed}")
    message(FATAL_ERROR "the library needs ${entry} at run time; only the C library is allowed"
      " (and libfcgi for the FastCGI flavour)")
  endif()
endforeach()
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entry for the C library: was the library linked without it?")
endif()

# --- exported symbols: exactly the public interface, each in its version ---
run_readelf(symbols --dyn-syms)
set(exported)
set(versions)
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name[@version]
  if(NOT line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9x]+ +([A-Z]+) +(GLOBAL|WEAK) +[A-Z]+ +([A-Z0-9]+) +([^ ]+)")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(section "${CMAKE_MATCH_3}")
  set(name "${CMAKE_MATCH_4}")
  if(section STREQUAL "UND")
    continue()
  endif()
  string(REGEX REPLACE "@.*" "" bare "${name}")
  # The version node itself appears as an absolute symbol.
  if(section STREQUAL "ABS" AND type STREQUAL "OBJECT" AND bare MATCHES "^PLAINCGI_")
    continue()
  endif()
  set(version "<none>")
  if(name MATCHES "@@?(.+)$")
    set(version "${CMAKE_MATCH_1}")
  endif()
  set(wanted PLAINCGI_1.1)
  if(bare IN_LIST interface_1_0)
    set(wanted PLAINCGI_1)
  elseif(bare IN_LIST interface_1_2)
    set(wanted PLAINCGI_1.2)
  endif()
  if(NOT version STREQUAL wanted)
    list(APPEND versions "${bare}@${version} (wanted ${wanted})")
  endif()
  list(APPEND exported "${bare}")
endforeach()

list(SORT exported)
set(expected ${public_interface} ${public_interface_1_1})
list(SORT expected)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  if(exported)
    list(REMOVE_ITEM missing ${exported})
  endif()
  message(FATAL_ERROR "exported symbols differ from the public interface\n"
    "  not public but exported: ${extra}\n  public but not exported: ${missing}")
endif()
if(versions)
  message(FATAL_ERROR "symbols in the wrong version node: ${versions}")
endif()
list(LENGTH exported count)
message(STATUS "${count} symbols exported, each in the node of the version that added it")
