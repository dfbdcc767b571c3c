# Debian packages: "cpack -G DEB" in a build directory makes one package per
# program, since mp3towav needs libmad and pelko nothing beyond the C and
# C++ runtime. Depends is computed from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelko)
set(CPACK_PACKAGE_VENDOR "The pelko team")
set(CPACK_PACKAGE_CONTACT "${PELKO_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The manual pages name installed files with the prefix the build was
# configured for; packages made from a build for another prefix would name
# paths they do not install, so cpack refuses them (package_check.cmake).
if(PELKO_DOCS)
  set(CPACK_PELKO_CONFIGURED_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package_check.cmake")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL pelko mp3towav)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELKO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PELKO_PACKAGE_NAME pelko)
set(CPACK_DEBIAN_PELKO_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PELKO_DESCRIPTION
"list, test and extract ZIP archives
pelko lists, tests and extracts the members of ZIP archives: stored,
shrunk, imploded, deflated and Deflate64 members, traditionally encrypted
members, zip64, damaged and self-extracting archives. Under the name
velumin it is a detailed listing tool that decodes every header field and
extra-field block.")

set(CPACK_DEBIAN_MP3TOWAV_PACKAGE_NAME mp3towav)
set(CPACK_DEBIAN_MP3TOWAV_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_MP3TOWAV_DESCRIPTION
"decode MPEG audio files into WAV files
mp3towav decodes an MPEG audio file (layer I, II or III) with libmad and
writes its samples as a 16-bit PCM WAV file.")

include(CPack)
