# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_PELKO_CONFIGURED_PREFIX AND NOT CPACK_PELKO_CONFIGURED_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR "the packages install below ${CPACK_PACKAGING_INSTALL_PREFIX}, but this build "
          "is configured for ${CPACK_PELKO_CONFIGURED_PREFIX}, which its manual pages name: "
          "configure it with -DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX}")
endif()
