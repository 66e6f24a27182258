# Installed layout: the executable in bin/, its page bundle in the data folder,
# the recognizer where the system interpreter finds it without PYTHONPATH, and the
# desktop entry, icon and metainfo where desktops look for them.
set(QUORVANE_APP_ID org.quorvane.Quorvane)

# Folders the install is about to create are remembered, so that uninstalling
# removes them again and never a folder that was there before.
set(QUORVANE_CREATED_FOLDERS ${CMAKE_BINARY_DIR}/install_created_folders.txt)
install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(created \"\")
    foreach(sub ${CMAKE_INSTALL_BINDIR} ${QUORVANE_INSTALL_DATADIR}
            ${QUORVANE_INSTALL_PYTHONDIR}/calligraphy_process/model
            ${CMAKE_INSTALL_DATADIR}/applications
            ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            ${CMAKE_INSTALL_DATADIR}/metainfo)
        set(folder \"\${root}/\${sub}\")
        while(NOT EXISTS \"\${folder}\" AND NOT folder STREQUAL root)
            list(APPEND created \"\${folder}\")
            get_filename_component(folder \"\${folder}\" DIRECTORY)
        endwhile()
    endforeach()
    if(created)
        file(APPEND \"${QUORVANE_CREATED_FOLDERS}\" \"\${created};\")
    endif()
")

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_BINARY_DIR}/quorvane-read DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUORVANE_RCC} DESTINATION ${QUORVANE_INSTALL_DATADIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/calligraphy_process
    DESTINATION ${QUORVANE_INSTALL_PYTHONDIR}
    PATTERN __pycache__ EXCLUDE
    PATTERN "*.pyc" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUORVANE_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUORVANE_APP_ID}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUORVANE_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Removes what the last install put down, listed in its manifest.
add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND}
        -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
        -DCREATED=${QUORVANE_CREATED_FOLDERS}
        -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
    VERBATIM)
