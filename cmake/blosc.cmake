# The Blosc compression library, as the imported target Blosc::blosc. On
# Linux it is Debian's libblosc-dev.
find_path(BLOSC_INCLUDE_DIR blosc.h REQUIRED)
find_library(BLOSC_LIBRARY NAMES blosc REQUIRED)
add_library(Blosc::blosc UNKNOWN IMPORTED)
set_target_properties(Blosc::blosc PROPERTIES
  IMPORTED_LOCATION "${BLOSC_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${BLOSC_INCLUDE_DIR}")
