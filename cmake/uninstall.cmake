# cmake -DMANIFEST=<build>/install_manifest.txt -DCREATED=<build>/install_created_folders.txt
#       -P uninstall.cmake
# Removes every installed file, the byte code Python left beside the package, and
# the folders that installing created, once they are empty.
if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "no install manifest at ${MANIFEST}: nothing was installed from this build")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(file IN LISTS installed)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
        message(STATUS "Removing ${file}")
        file(REMOVE "${file}")
    endif()
    if(file MATCHES "\\.py$")
        get_filename_component(folder "${file}" DIRECTORY)
        file(REMOVE_RECURSE "${folder}/__pycache__")
    endif()
endforeach()

if(CREATED AND EXISTS "${CREATED}")
    file(READ "${CREATED}" folders)
    list(REMOVE_DUPLICATES folders)
    list(REMOVE_ITEM folders "")
    # Deepest first, so a parent is tried after its children.
    list(SORT folders ORDER DESCENDING)
    foreach(folder IN LISTS folders)
        file(GLOB left "${folder}/*" "${folder}/.*")
        if(IS_DIRECTORY "${folder}" AND NOT left)
            message(STATUS "Removing ${folder}/")
            file(REMOVE_RECURSE "${folder}")
        endif()
    endforeach()
    file(REMOVE "${CREATED}")
endif()
