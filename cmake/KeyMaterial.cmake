# Key material is a build setting: KVR_KEY_FILE names a text file of hex
# strings (see config/keys.txt); the values are turned into the generated header
# generated/KeyMaterial.h, which only src/stream/SecurityKey.cpp includes.
# Stores can only be read by a build that uses the values they were written with.
# Messages here name the file, the line and the entry, never the key bytes.
set(KVR_KEY_FILE "${PROJECT_SOURCE_DIR}/config/keys.txt" CACHE FILEPATH "Key material file")

function(kvr_generate_key_material key_file out_header)
  if(NOT EXISTS "${key_file}" OR IS_DIRECTORY "${key_file}")
    message(FATAL_ERROR "KVR_KEY_FILE: key file '${key_file}' does not exist")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key_file}")

  set(known_names keyPrefixA keyPrefixB defaultKey defaultIv gcmKey gcmIv)

  file(READ "${key_file}" content)
  # Valid lines never hold ';' (CMake's list separator) or brackets (which
  # would join list items), so comments lose them before the split.
  string(REPLACE ";" "" content "${content}")
  string(REPLACE "[" "" content "${content}")
  string(REPLACE "]" "" content "${content}")
  string(REPLACE "\r" "" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")

  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^([A-Za-z]+)[ \t]*=[ \t]*([^ \t]*)$")
      message(FATAL_ERROR "${key_file}:${line_number}: expected 'name = hexstring'")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(value "${CMAKE_MATCH_2}")
    if(NOT name IN_LIST known_names)
      message(FATAL_ERROR "${key_file}:${line_number}: unknown entry '${name}'")
    endif()
    if(DEFINED seen_${name})
      message(FATAL_ERROR "${key_file}:${line_number}: entry '${name}' given twice")
    endif()
    set(seen_${name} TRUE)
    if(NOT value MATCHES "^[0-9A-Fa-f]+$")
      message(FATAL_ERROR "${key_file}:${line_number}: the value of '${name}' is not a hex string")
    endif()
    set(value_${name} "${value}")
  endforeach()

  # Entry name, header constant and byte length, in the order of the header.
  set(body "")
  set(all_values "")
  foreach(entry IN ITEMS
      "keyPrefixA kKeyPrefixA 16" "keyPrefixB kKeyPrefixB 16" "defaultKey kDefaultKey 32"
      "defaultIv kDefaultIv 16" "gcmKey kGcmKey 32" "gcmIv kGcmIv 16")
    separate_arguments(entry)
    list(GET entry 0 name)
    list(GET entry 1 constant)
    list(GET entry 2 bytes)
    if(NOT DEFINED value_${name})
      message(FATAL_ERROR "${key_file}: entry '${name}' is missing (${bytes} bytes as ${bytes}*2 hex digits)")
    endif()
    string(LENGTH "${value_${name}}" digits)
    math(EXPR wanted "${bytes} * 2")
    if(NOT digits EQUAL wanted)
      message(FATAL_ERROR "${key_file}: entry '${name}' must be ${bytes} bytes (${wanted} hex digits), it has ${digits} digits")
    endif()
    string(TOLOWER "${value_${name}}" lower_value)
    string(APPEND all_values "${lower_value}")
    string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1, " initialiser "${value_${name}}")
    string(REGEX REPLACE ", $" "" initialiser "${initialiser}")
    string(APPEND body "inline constexpr uint8_t ${constant}[${bytes}] = {${initialiser}};\n")
  endforeach()

  # The repository's placeholders, recognised by the digest of their values
  # wherever the file lies, so that no build ships them unnoticed.
  string(SHA256 values_digest "${all_values}")
  if(values_digest STREQUAL "09dcec3e7de2f561fb347f3e61bcc347974efc99d71f03638a14796ea9f4f4b9")
    message(WARNING "KVR_KEY_FILE holds the repository's placeholder key material: this build is for "
                    "development only. Stores written without a store key can be read by every build "
                    "with these values. Products set a host key with KVR_SetStoreKey (authenticated "
                    "stores) and their own key file; see docs/store-security.md, section Key material.")
  endif()

  set(header "// Generated at configure time from the key file named by KVR_KEY_FILE; do not edit.\n")
  string(APPEND header "// Holds key bytes: include it only where the keys are handed out.\n")
  string(APPEND header "#pragma once\n\n#include <cstdint>\n\nnamespace kvr::keymaterial {\n\n")
  string(APPEND header "${body}\n}  // namespace kvr::keymaterial\n")
  # Rewritten only when the values change, so a re-configure does not rebuild.
  file(WRITE "${out_header}.tmp" "${header}")
  file(COPY_FILE "${out_header}.tmp" "${out_header}" ONLY_IF_DIFFERENT)
  file(REMOVE "${out_header}.tmp")
endfunction()

kvr_generate_key_material("${KVR_KEY_FILE}" "${PROJECT_BINARY_DIR}/generated/KeyMaterial.h")
