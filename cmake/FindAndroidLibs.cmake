# Finds BoringSSL and the Android support libraries that Debian ships without
# pkg-config or CMake files.
#
# Headers live in <include>/android; that folder must come before the system
# include folders so that BoringSSL's openssl/ headers win over OpenSSL 3's.
# Libraries live in the android subfolder of the multiarch library folder and
# are found at run time through an rpath.
#
# Imported targets:
#   android::crypto android::ssl       BoringSSL
#   android::base android::cutils android::ziparchive android::log
#   android::all                        all of the above, BoringSSL first

include(GNUInstallDirs)

find_path(ANDROID_LIBS_INCLUDE_DIR
  NAMES android-base/logging.h
  PATHS /usr/include/android
  NO_DEFAULT_PATH)

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(_android_lib_hint /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
else()
  set(_android_lib_hint /usr/lib/android)
endif()

set(_android_components crypto ssl base cutils ziparchive log)
set(ANDROID_LIBS_FOUND TRUE)
foreach(_c IN LISTS _android_components)
  find_library(ANDROID_LIB_${_c} NAMES ${_c}
    PATHS ${_android_lib_hint} NO_DEFAULT_PATH)
  if(NOT ANDROID_LIB_${_c})
    set(ANDROID_LIBS_FOUND FALSE)
  endif()
endforeach()

if(NOT ANDROID_LIBS_INCLUDE_DIR OR NOT ANDROID_LIBS_FOUND)
  message(FATAL_ERROR
    "BoringSSL or the Android libraries are missing; run scripts/install-deps.sh")
endif()

get_filename_component(ANDROID_LIBS_DIR "${ANDROID_LIB_base}" DIRECTORY)

foreach(_c IN LISTS _android_components)
  if(NOT TARGET android::${_c})
    add_library(android::${_c} SHARED IMPORTED)
    set_target_properties(android::${_c} PROPERTIES
      IMPORTED_LOCATION "${ANDROID_LIB_${_c}}"
      IMPORTED_NO_SONAME FALSE)
    # BEFORE-style ordering: consumers get this folder ahead of system ones.
    target_include_directories(android::${_c} BEFORE INTERFACE "${ANDROID_LIBS_INCLUDE_DIR}")
  endif()
endforeach()
target_link_libraries(android::ssl INTERFACE android::crypto)
target_link_libraries(android::base INTERFACE android::log)
target_link_libraries(android::cutils INTERFACE android::log android::base)
target_link_libraries(android::ziparchive INTERFACE android::base android::log)

if(NOT TARGET android::all)
  add_library(android::all INTERFACE IMPORTED)
  target_link_libraries(android::all INTERFACE
    android::ssl android::crypto android::base android::cutils
    android::ziparchive android::log)
endif()

# Every program and test finds the libraries at run time without LD_LIBRARY_PATH.
list(APPEND CMAKE_BUILD_RPATH "${ANDROID_LIBS_DIR}")
list(APPEND CMAKE_INSTALL_RPATH "${ANDROID_LIBS_DIR}")
