# Run by `cmake --install` of the Windows build: gathers beside zalvo.exe what windeployqt
# would, so that the folder runs on a Windows without Qt or any other library installed.
# Set by the caller: ZALVO_QT_PREFIX (Qt for Windows), ZALVO_DLL_DIRS (where the DLLs are
# looked up: Qt's bin, the libraries' bin, mingw's runtime), ZALVO_OBJDUMP, ZALVO_PLUGINS
# (paths below Qt's plugins/), ZALVO_QML_MODULES (folders below Qt's qml/; a folder ending
# in "/" is copied without its subfolders), ZALVO_LOADED_DLLS (loaded at run time, not
# imported).
cmake_policy(VERSION 3.16)
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

function(copy_file source target_dir)
    file(INSTALL "${source}" DESTINATION "${target_dir}" USE_SOURCE_PERMISSIONS)
endfunction()

# Qt looks for its plugins and QML modules beside the program, not where it was built.
file(WRITE "${dest}/qt.conf" "[Paths]\r\nPrefix=.\r\nPlugins=plugins\r\nQml2Imports=qml\r\n")
message(STATUS "Installing: ${dest}/qt.conf")

set(binaries "${dest}/zalvo.exe")
foreach(plugin IN LISTS ZALVO_PLUGINS)
    get_filename_component(folder "${plugin}" DIRECTORY)
    copy_file("${ZALVO_QT_PREFIX}/plugins/${plugin}" "${dest}/plugins/${folder}")
    list(APPEND binaries "${dest}/plugins/${plugin}")
endforeach()

foreach(module IN LISTS ZALVO_QML_MODULES)
    set(source "${ZALVO_QT_PREFIX}/qml/${module}")
    if(NOT IS_DIRECTORY "${source}")
        message(FATAL_ERROR "QML module ${module} is not in ${ZALVO_QT_PREFIX}/qml")
    endif()
    if(module MATCHES "/$")
        file(GLOB files LIST_DIRECTORIES false "${source}*")
    else()
        file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ZALVO_QT_PREFIX}/qml"
             "${source}/*")
        list(TRANSFORM files PREPEND "${ZALVO_QT_PREFIX}/qml/")
    endif()
    foreach(file IN LISTS files)
        file(RELATIVE_PATH relative "${ZALVO_QT_PREFIX}/qml" "${file}")
        get_filename_component(folder "${relative}" DIRECTORY)
        copy_file("${file}" "${dest}/qml/${folder}")
        if(file MATCHES "\\.dll$")
            list(APPEND binaries "${dest}/qml/${relative}")
        endif()
    endforeach()
endforeach()

foreach(dll IN LISTS ZALVO_LOADED_DLLS)
    find_file(found "${dll}" PATHS ${ZALVO_DLL_DIRS} NO_DEFAULT_PATH NO_CACHE)
    if(NOT found)
        message(FATAL_ERROR "${dll} not found in ${ZALVO_DLL_DIRS}")
    endif()
    copy_file("${found}" "${dest}")
    list(APPEND binaries "${dest}/${dll}")
    unset(found)
endforeach()

# Every DLL these import, and the DLLs those import, found in the build's folders; the
# others are Windows' own.
set(seen "")
set(system_dlls "")
while(binaries)
    list(POP_FRONT binaries binary)
    execute_process(COMMAND "${ZALVO_OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE headers
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${ZALVO_OBJDUMP} cannot read ${binary}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
    foreach(import IN LISTS imports)
        string(REGEX REPLACE "^DLL Name: *" "" dll "${import}")
        string(STRIP "${dll}" dll)
        string(TOLOWER "${dll}" key)
        if(key IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${key}")
        find_file(found "${dll}" PATHS ${ZALVO_DLL_DIRS} NO_DEFAULT_PATH NO_CACHE)
        if(found)
            copy_file("${found}" "${dest}")
            list(APPEND binaries "${dest}/${dll}")
        else()
            list(APPEND system_dlls "${dll}")
        endif()
        unset(found)
    endforeach()
endwhile()
list(SORT system_dlls CASE INSENSITIVE)
string(REPLACE ";" " " system_dlls "${system_dlls}")
message(STATUS "Windows' own DLLs, not installed: ${system_dlls}")
