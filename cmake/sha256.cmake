# SHA-256, as the imported target Rawpeel::sha256: OpenSSL's libcrypto
# (Debian's libssl-dev) on Linux, the system's own CNG (bcrypt) on Windows.
if(WIN32)
  add_library(Rawpeel::sha256 INTERFACE IMPORTED)
  set_target_properties(Rawpeel::sha256 PROPERTIES INTERFACE_LINK_LIBRARIES bcrypt)
  return()
endif()
find_package(OpenSSL 1.1 REQUIRED COMPONENTS Crypto)
add_library(Rawpeel::sha256 INTERFACE IMPORTED)
set_target_properties(Rawpeel::sha256 PROPERTIES INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
