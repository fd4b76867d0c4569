# Embedded page assets: every file of the table pulled into read-only data with .incbin (nothing
# is extracted at run time), Brotli-compressed at build time except the woff2 fonts (compressed
# already) and the OCR engine's WebAssembly and data, which are embedded as they are; plus the
# script-src hashes of the inline scripts of the final index.html (after {{CORVL_BUILTIN_SERVER}}
# is filled in).
# Outputs go to ${CMAKE_BINARY_DIR}/generated/assets.

add_executable(corvl_asset_pack tools/asset_pack.cpp src/desktop/html_scripts.cpp src/common/base64.cpp)
target_include_directories(corvl_asset_pack PRIVATE src)
target_link_libraries(corvl_asset_pack PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

set(_gen ${CMAKE_BINARY_DIR}/generated/assets)
file(MAKE_DIRECTORY ${_gen})
set(_npm ${CMAKE_SOURCE_DIR}/node_modules)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/package-lock.json)

# The page's own files: every .js, .d.ts and .html under public/ (a subsystem per folder), without
# the node tests in public/test/. The globs re-run CMake when files appear or go.
file(GLOB_RECURSE _page_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/public
     ${CMAKE_SOURCE_DIR}/public/*.js ${CMAKE_SOURCE_DIR}/public/*.d.ts ${CMAKE_SOURCE_DIR}/public/*.html)
list(FILTER _page_files EXCLUDE REGEX "^test/|\\.test\\.mjs$")
file(GLOB _public_now CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/public ${CMAKE_SOURCE_DIR}/public/*)

# Libraries and fonts from npm: "asset path|file under node_modules".
set(_vendor
    "/vendor/pdfjs/pdf.min.mjs|pdfjs-dist/build/pdf.min.mjs"
    "/vendor/pdfjs/pdf.worker.min.mjs|pdfjs-dist/build/pdf.worker.min.mjs"
    "/vendor/tesseract/tesseract.esm.min.js|tesseract.js/dist/tesseract.esm.min.js"
    "/vendor/tesseract/worker.min.js|tesseract.js/dist/worker.min.js"
    # The OCR core (corePath names it) and its WebAssembly beside it, compiled as it streams in.
    "/vendor/tesseract/tesseract-core-simd-lstm.js|tesseract.js-core/tesseract-core-simd-lstm.js"
    "/vendor/tesseract/tesseract-core-simd-lstm.wasm|tesseract.js-core/tesseract-core-simd-lstm.wasm"
    "/vendor/pdflib.js|pdf-lib/dist/pdf-lib.min.js"
    "/vendor/jsqr.js|jsqr/dist/jsQR.js")
foreach(_font "fraunces:500;600;700" "hanken-grotesk:400;500;600;700" "ibm-plex-mono:400;500;600"
        "inter:400;500;600;700" "jetbrains-mono:400;500;600" "space-grotesk:400;500;600;700")
  string(REPLACE ":" ";" _parts "${_font}")
  list(POP_FRONT _parts _family)
  foreach(_w IN LISTS _parts)
    list(APPEND _vendor "/vendor/fonts/${_family}-${_w}-normal.woff2|@fontsource/${_family}/files/${_family}-latin-${_w}-normal.woff2")
  endforeach()
endforeach()

# The licence texts of the bundled libraries and fonts (served, referenced by no page).
set(_licence_pkgs pdfjs-dist tesseract.js tesseract.js-core @tesseract.js-data/eng pdf-lib jsqr
    @fontsource/fraunces @fontsource/hanken-grotesk @fontsource/ibm-plex-mono @fontsource/inter
    @fontsource/jetbrains-mono @fontsource/space-grotesk)
set(_licences "Licences of the libraries and fonts bundled with the page.\n")
foreach(_pkg IN LISTS _licence_pkgs)
  file(GLOB _lic ${_npm}/${_pkg}/LICENSE* ${_npm}/${_pkg}/LICENCE*)
  file(READ ${_npm}/${_pkg}/package.json _pj)
  string(JSON _ver ERROR_VARIABLE _jerr GET "${_pj}" version)
  string(APPEND _licences "\n==== ${_pkg} ${_ver} ====\n\n")
  foreach(_f IN LISTS _lic)
    file(READ ${_f} _t)
    string(APPEND _licences "${_t}\n")
  endforeach()
endforeach()
file(WRITE ${_gen}/LICENSES.txt.new "${_licences}")
configure_file(${_gen}/LICENSES.txt.new ${_gen}/LICENSES.txt COPYONLY)

# path -> inputs
set(_entries "")
foreach(_f IN LISTS _page_files)
  set(_src ${CMAKE_SOURCE_DIR}/public/${_f})
  if(EXISTS ${_src})
    list(APPEND _entries "/${_f}|${_src}")
  else()
    message(WARNING "public/${_f} does not exist yet: embedded as an empty asset")
    list(APPEND _entries "/${_f}|")
  endif()
endforeach()
foreach(_f IN LISTS _public_now)
  if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/public/${_f} AND NOT _f IN_LIST _page_files AND NOT _f MATCHES "\\.test\\.mjs$")
    message(WARNING "public/${_f} is not in the asset table: the page cannot load it")
  endif()
endforeach()
foreach(_v IN LISTS _vendor)
  string(REPLACE "|" ";" _pair "${_v}")
  list(GET _pair 0 _path)
  list(GET _pair 1 _rel)
  if(NOT EXISTS ${_npm}/${_rel})
    message(FATAL_ERROR "node_modules/${_rel} is missing: run scripts/install-deps.sh (npm ci)")
  endif()
  list(APPEND _entries "${_path}|${_npm}/${_rel}")
endforeach()
list(APPEND _entries "/vendor/LICENSES.txt|${_gen}/LICENSES.txt")
# The English LSTM model alone (all the LSTM-only core reads), unpacked here so the worker does not
# unpack it in script each time it starts.
set(_eng_gz ${_npm}/@tesseract.js-data/eng/4.0.0_best_int/eng.traineddata.gz)
add_custom_command(OUTPUT ${_gen}/eng.traineddata
  COMMAND sh -c "gzip -dc \"$1\" > \"$2\"" sh ${_eng_gz} ${_gen}/eng.traineddata
  DEPENDS ${_eng_gz}
  COMMENT "Unpacking the OCR data"
  VERBATIM)
list(APPEND _entries "/vendor/tesseract/eng.traineddata|${_gen}/eng.traineddata")

set(_manifest "")
set(_brs "")
set(_i 0)
foreach(_e IN LISTS _entries)
  string(REPLACE "|" ";" _pair "${_e}")
  list(GET _pair 0 _path)
  list(LENGTH _pair _n)
  set(_in "")
  if(_n GREATER 1)
    list(GET _pair 1 _in)
  endif()
  # Fonts are compressed already: Brotli would gain nothing (and take most of the build's time).
  # The OCR engine and its data: served without a copy, they are not unpacked each time it starts.
  if(_in MATCHES "\\.(woff2|wasm|traineddata)$")
    string(APPEND _manifest "${_path}\tstored\t${_in}\n")
    list(APPEND _brs ${_in})
    continue()
  endif()
  set(_br ${_gen}/a${_i}.br)
  set(_defines "")
  if(_path STREQUAL "/index.html")
    set(_index_br ${_br})
    set(CORVL_INDEX_SOURCE ${_in})
    set(_defines --define "CORVL_BUILTIN_SERVER=${CORVL_BUILTIN_SERVER}"
                 --define "CORVL_CARD_CHECKOUT_DOMAIN=${CORVL_CARD_CHECKOUT_DOMAIN}")
  endif()
  add_custom_command(OUTPUT ${_br}
    COMMAND corvl_asset_pack compress ${_br} ${_defines} ${_in}
    DEPENDS ${_in}
    COMMENT "Compressing ${_path}"
    VERBATIM)
  string(APPEND _manifest "${_path}\tbrotli\t${_br}\n")
  list(APPEND _brs ${_br})
  math(EXPR _i "${_i} + 1")
endforeach()
string(APPEND _manifest "index\t${_index_br}\n")
file(WRITE ${_gen}/manifest.txt.new "${_manifest}")
configure_file(${_gen}/manifest.txt.new ${_gen}/manifest.txt COPYONLY)

add_custom_command(OUTPUT ${_gen}/asset_table.cpp ${_gen}/assets.S
  COMMAND corvl_asset_pack table ${_gen}/manifest.txt ${_gen}/asset_table.cpp ${_gen}/assets.S
  DEPENDS corvl_asset_pack ${_gen}/manifest.txt ${_brs}
  COMMENT "Writing the asset table"
  VERBATIM)
set_source_files_properties(${_gen}/assets.S PROPERTIES OBJECT_DEPENDS "${_brs}")
add_custom_target(corvl_assets DEPENDS ${_gen}/asset_table.cpp ${_gen}/assets.S)

set(CORVL_ASSET_SOURCES ${_gen}/asset_table.cpp ${_gen}/assets.S)

# The same table with another index.html (another built-in server): `corvl_asset_variant(dir)`
# writes dir/manifest.txt naming dir/index.br in place of the index and adds the table's command;
# whoever calls it makes dir/index.br.
function(corvl_asset_variant dir)
  string(REPLACE "${_index_br}" "${dir}/index.br" _variant "${_manifest}")
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/manifest.txt.new "${_variant}")
  configure_file(${dir}/manifest.txt.new ${dir}/manifest.txt COPYONLY)
  list(REMOVE_ITEM _brs ${_index_br})
  add_custom_command(OUTPUT ${dir}/asset_table.cpp ${dir}/assets.S
    COMMAND corvl_asset_pack table ${dir}/manifest.txt ${dir}/asset_table.cpp ${dir}/assets.S
    DEPENDS corvl_asset_pack ${dir}/manifest.txt ${dir}/index.br ${_brs}
    COMMENT "Writing the asset table of ${dir}"
    VERBATIM)
  set_source_files_properties(${dir}/assets.S PROPERTIES OBJECT_DEPENDS "${_brs};${dir}/index.br")
endfunction()
