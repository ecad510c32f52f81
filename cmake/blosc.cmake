# The Blosc compression library, as the imported target Blosc::blosc. On
# Linux it is Debian's libblosc-dev.
if(WIN32)
  # For Windows it is the static libblosc and libzstd that
  # scripts/build-blosc-windows cross-builds from Debian's source packages
  # (scripts/install-deps --all runs it); the executable is linked -static.
  set(RAWPEEL_MINGW_DEPS "${CMAKE_SOURCE_DIR}/build/mingw-deps" CACHE PATH
    "Where scripts/build-blosc-windows installed Blosc and zstd for MinGW-w64")
  foreach(file include/blosc.h lib/libblosc.a lib/libzstd.a)
    if(NOT EXISTS "${RAWPEEL_MINGW_DEPS}/${file}")
      message(FATAL_ERROR "${RAWPEEL_MINGW_DEPS}/${file} is missing: "
        "run scripts/build-blosc-windows (or scripts/install-deps --all)")
    endif()
  endforeach()
  add_library(Blosc::zstd STATIC IMPORTED)
  set_target_properties(Blosc::zstd PROPERTIES
    IMPORTED_LOCATION "${RAWPEEL_MINGW_DEPS}/lib/libzstd.a")
  add_library(Blosc::blosc STATIC IMPORTED)
  set_target_properties(Blosc::blosc PROPERTIES
    IMPORTED_LOCATION "${RAWPEEL_MINGW_DEPS}/lib/libblosc.a"
    INTERFACE_INCLUDE_DIRECTORIES "${RAWPEEL_MINGW_DEPS}/include"
    INTERFACE_LINK_LIBRARIES "Blosc::zstd;pthread")
  return()
endif()
find_path(BLOSC_INCLUDE_DIR blosc.h REQUIRED)
find_library(BLOSC_LIBRARY NAMES blosc REQUIRED)
add_library(Blosc::blosc UNKNOWN IMPORTED)
set_target_properties(Blosc::blosc PROPERTIES
  IMPORTED_LOCATION "${BLOSC_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${BLOSC_INCLUDE_DIR}")
