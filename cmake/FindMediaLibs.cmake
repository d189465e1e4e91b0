# FFmpeg and SDL2 through pkg-config, as imported targets.
#   media::ffmpeg   libavcodec libavformat libavutil libswresample
#   media::sdl2
# FFmpeg's libavformat loads OpenSSL 3; link android::all (BoringSSL) before
# media::ffmpeg on every link line so our own TLS calls bind BoringSSL.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET GLOBAL
  libavcodec libavformat libavutil libswresample)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET GLOBAL sdl2)
if(NOT TARGET media::ffmpeg)
  add_library(media::ffmpeg ALIAS PkgConfig::FFMPEG)
  add_library(media::sdl2 ALIAS PkgConfig::SDL2)
endif()
