# Build settings: the service's identity. Override with -D on the cmake line.
set(KIVROTAN_SERVICE_DOMAIN "kivrotan.com.br" CACHE STRING "Domain of the hosted service")
set(KIVROTAN_WEB_ORIGIN "https://app.kivrotan.com.br" CACHE STRING "Origin of the service's web app")
set(KIVROTAN_PRODUCT_NAME "Kivrotan Desktop" CACHE STRING "Product name")
set(KIVROTAN_VERSION "2.6.13" CACHE STRING "Application version")

# The identifier is the service's domain reversed, followed by "desktop".
string(REPLACE "." ";" _kv_domain_parts "${KIVROTAN_SERVICE_DOMAIN}")
list(REVERSE _kv_domain_parts)
list(JOIN _kv_domain_parts "." _kv_reversed)
set(KIVROTAN_IDENTIFIER "${_kv_reversed}.desktop" CACHE STRING "Application identifier")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)
