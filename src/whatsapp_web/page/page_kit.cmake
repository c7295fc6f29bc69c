# The WhatsApp views' page kit (@wppconnect/wa-js): npm installs it from the
# package lock into the build folder (never into the sources), its file is
# checked against the SHA-256 below, and page_script.cpp builds it in beside
# our own prelude, tail and bridge script. jsdom, for the page-script tests,
# comes from the same lock.
find_program(KIVROTAN_NPM npm REQUIRED)
find_program(KIVROTAN_NODE node REQUIRED)
set(KV_WA_PAGE_SOURCE ${CMAKE_CURRENT_LIST_DIR})
set(KV_WA_PAGE_BUILD ${PROJECT_BINARY_DIR}/whatsapp_page)
set(KV_WA_NODE_MODULES ${KV_WA_PAGE_BUILD}/node_modules)
set(KV_WA_KIT ${KV_WA_NODE_MODULES}/@wppconnect/wa-js/dist/wppconnect-wa.js)
set(KV_WA_KIT_SHA256 5bfb88027f14a4d8c9e319374e8bb4083201906881cf8c74f75789b32e4106bd)
file(MAKE_DIRECTORY ${KV_WA_PAGE_BUILD})

add_custom_command(
  OUTPUT ${KV_WA_PAGE_BUILD}/kit.stamp
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KV_WA_PAGE_SOURCE}/package.json
          ${KV_WA_PAGE_SOURCE}/package-lock.json ${KV_WA_PAGE_BUILD}/
  COMMAND ${KIVROTAN_NPM} ci --ignore-scripts --no-audit --no-fund --prefer-offline --loglevel=error
  COMMAND ${CMAKE_COMMAND} -DFILE=${KV_WA_KIT} -DSHA256=${KV_WA_KIT_SHA256} -P ${KV_WA_PAGE_SOURCE}/check_sha256.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${KV_WA_PAGE_BUILD}/kit.stamp
  WORKING_DIRECTORY ${KV_WA_PAGE_BUILD}
  DEPENDS ${KV_WA_PAGE_SOURCE}/package.json ${KV_WA_PAGE_SOURCE}/package-lock.json
          ${KV_WA_PAGE_SOURCE}/check_sha256.cmake
  COMMENT "Installing the WhatsApp page kit from the package lock (npm ci)"
  VERBATIM)
add_custom_target(kv_whatsapp_page_kit DEPENDS ${KV_WA_PAGE_BUILD}/kit.stamp)
add_dependencies(kv_whatsapp_web kv_whatsapp_page_kit)

set_source_files_properties(${PROJECT_SOURCE_DIR}/src/whatsapp_web/page_script.cpp PROPERTIES
  COMPILE_DEFINITIONS
    "KV_WA_PRELUDE_FILE=\"${KV_WA_PAGE_SOURCE}/prelude.js\";KV_WA_KIT_FILE=\"${KV_WA_KIT}\";KV_WA_TAIL_FILE=\"${KV_WA_PAGE_SOURCE}/tail.js\";KV_WA_BRIDGE_FILE=\"${KV_WA_PAGE_SOURCE}/bridge.js\""
  OBJECT_DEPENDS
    "${KV_WA_PAGE_BUILD}/kit.stamp;${KV_WA_PAGE_SOURCE}/prelude.js;${KV_WA_PAGE_SOURCE}/tail.js;${KV_WA_PAGE_SOURCE}/bridge.js")
