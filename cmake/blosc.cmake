# The Blosc compression library, as the imported target Blosc::blosc. On
# Linux it is Debian's libblosc-dev, found with pkg-config.
#
# The store's codec, zstd, is Blosc's for production from 1.11.0 on (the
# context form of compression and the bit shuffle are older); Debian 12 has
# 1.21.3.
set(RAWPEEL_BLOSC_MINIMUM 1.11)
if(WIN32)
  # For Windows it is the static libblosc, libzstd and liblz4 that
  # scripts/build-blosc-windows cross-builds from Debian's source packages
  # (scripts/install-deps --all runs it); the executable is linked -static.
  set(RAWPEEL_MINGW_DEPS "${CMAKE_SOURCE_DIR}/build/mingw-deps" CACHE PATH
    "Where scripts/build-blosc-windows installed Blosc and zstd for MinGW-w64")
  foreach(file include/blosc.h lib/libblosc.a lib/libzstd.a lib/liblz4.a)
    if(NOT EXISTS "${RAWPEEL_MINGW_DEPS}/${file}")
      message(FATAL_ERROR "${RAWPEEL_MINGW_DEPS}/${file} is missing: "
        "run scripts/build-blosc-windows (or scripts/install-deps --all)")
    endif()
  endforeach()
  file(STRINGS "${RAWPEEL_MINGW_DEPS}/include/blosc.h" blosc_version
    REGEX "^#define BLOSC_VERSION_STRING")
  string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" blosc_version "${blosc_version}")
  if(blosc_version VERSION_LESS RAWPEEL_BLOSC_MINIMUM)
    message(FATAL_ERROR "${RAWPEEL_MINGW_DEPS} holds Blosc ${blosc_version}; "
      "Rawpeel needs ${RAWPEEL_BLOSC_MINIMUM} or later: run scripts/build-blosc-windows")
  endif()
  add_library(Blosc::zstd STATIC IMPORTED)
  set_target_properties(Blosc::zstd PROPERTIES
    IMPORTED_LOCATION "${RAWPEEL_MINGW_DEPS}/lib/libzstd.a")
  add_library(Blosc::lz4 STATIC IMPORTED)
  set_target_properties(Blosc::lz4 PROPERTIES
    IMPORTED_LOCATION "${RAWPEEL_MINGW_DEPS}/lib/liblz4.a")
  add_library(Blosc::blosc STATIC IMPORTED)
  set_target_properties(Blosc::blosc PROPERTIES
    IMPORTED_LOCATION "${RAWPEEL_MINGW_DEPS}/lib/libblosc.a"
    INTERFACE_INCLUDE_DIRECTORIES "${RAWPEEL_MINGW_DEPS}/include"
    INTERFACE_LINK_LIBRARIES "Blosc::zstd;Blosc::lz4;pthread")
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(BLOSC REQUIRED IMPORTED_TARGET blosc>=${RAWPEEL_BLOSC_MINIMUM})
add_library(Blosc::blosc ALIAS PkgConfig::BLOSC)
