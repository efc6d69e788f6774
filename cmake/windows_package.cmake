# The Windows ZIP (`cpack -G ZIP` in a Windows build): every install component, with a
# README.txt for host developers at the top. ZIP settings that a generic CPack variable
# carries are in cpack_generator_settings.cmake.
if(WIN32)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/README.txt DESTINATION .
    COMPONENT development)
endif()
