# Build settings: the service's identity and the origins the program talks to.
# Override with -D on the cmake line; test builds point every origin at
# loopback, for example:
#   -DKIVROTAN_WEB_ORIGIN=http://127.0.0.1:47901
#   -DKIVROTAN_UPDATE_ORIGIN=http://127.0.0.1:47902
#   -DKIVROTAN_WHATSAPP_ORIGIN=http://127.0.0.2:47903
# (127.0.0.2 is loopback too, but it is not one of the main window's loopback
# hosts, so the WhatsApp views keep their own permissions in such a build.)
set(KIVROTAN_SERVICE_DOMAIN "kivrotan.com.br" CACHE STRING "Domain of the hosted service")
set(KIVROTAN_WEB_ORIGIN "https://app.kivrotan.com.br" CACHE STRING "Origin of the service's web app")
set(KIVROTAN_UPDATE_ORIGIN "" CACHE STRING
  "Origin of the update endpoint (/api/desktop/update is appended); empty: the web app's")
set(KIVROTAN_WHATSAPP_ORIGIN "https://web.whatsapp.com" CACHE STRING
  "Origin of WhatsApp Web, shown in the WhatsApp views")
# Test builds only: the path of a PEM certificate that the WhatsApp views
# accept for the WhatsApp Web host, so a loopback https server can stand in
# for it. Empty (the default) in every real build.
set(KIVROTAN_WHATSAPP_TEST_CERTIFICATE "" CACHE FILEPATH
  "Test builds: certificate the WhatsApp views trust for the WhatsApp Web host")
# The whole minisign public-key file (comment line and key line), base64.
# Only the public half is kept; the matching secret key signs the releases.
set(KIVROTAN_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzcxNDU3MTVERDc5NEYwNApSV1FFVDNuZEZWY1Vkd2I5VVc2SjQ0bjlLM2dXN05VbVZZbDVmWkJPWHB6VWFtSk5XMTR6RmlteQo="
  CACHE STRING "Update public key: base64 of the minisign public-key file")
# The product name is fixed (a plain variable, so an older cache entry cannot
# change it).
set(KIVROTAN_PRODUCT_NAME "Kivrotan")
set(KIVROTAN_VERSION "2.6.13" CACHE STRING "Application version")

if(KIVROTAN_UPDATE_ORIGIN)
  set(KIVROTAN_UPDATE_ORIGIN_RESOLVED "${KIVROTAN_UPDATE_ORIGIN}")
else()
  set(KIVROTAN_UPDATE_ORIGIN_RESOLVED "${KIVROTAN_WEB_ORIGIN}")
endif()

# An origin is scheme://host[:port] with nothing after it.
foreach(_kv_origin_var KIVROTAN_WEB_ORIGIN KIVROTAN_UPDATE_ORIGIN_RESOLVED KIVROTAN_WHATSAPP_ORIGIN)
  if(NOT "${${_kv_origin_var}}" MATCHES "^https?://[A-Za-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "${_kv_origin_var} must be an origin such as https://host or "
      "http://127.0.0.1:port (no path, no trailing /), got '${${_kv_origin_var}}'")
  endif()
endforeach()
if(NOT "${KIVROTAN_VERSION}" MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)([-+][0-9A-Za-z.+-]+)?$")
  message(FATAL_ERROR "KIVROTAN_VERSION must be a semantic version such as 2.6.13")
endif()
if(NOT "${KIVROTAN_UPDATE_PUBKEY}" MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "KIVROTAN_UPDATE_PUBKEY must be base64 text")
endif()

# The identifier is the service's domain reversed, followed by "desktop".
string(REPLACE "." ";" _kv_domain_parts "${KIVROTAN_SERVICE_DOMAIN}")
list(REVERSE _kv_domain_parts)
list(JOIN _kv_domain_parts "." _kv_reversed)
set(KIVROTAN_IDENTIFIER "${_kv_reversed}.desktop" CACHE STRING "Application identifier")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)
