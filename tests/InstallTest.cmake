# Installs the build in BUILD_DIR into a fresh PREFIX, as a user's `cmake --install` would,
# then checks what a desktop needs: the program runs from there (--version), finds its
# installed window module (--help-all lists the options of the window's application), the
# desktop entry passes DESKTOP_FILE_VALIDATE and names an icon that was installed.
# cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... -DDESKTOP_FILE_VALIDATE=... -P InstallTest.cmake
file(REMOVE_RECURSE "${PREFIX}")
set(ENV{DESTDIR} "")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
    RESULT_VARIABLE lResult OUTPUT_VARIABLE lOutput ERROR_VARIABLE lOutput)
if(NOT lResult EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${lOutput}")
endif()

set(lProgram "${PREFIX}/bin/Base64Bitmap")
set(lDesktop "${PREFIX}/share/applications/base64bitmap.desktop")
foreach(lFile "${lProgram}" "${lDesktop}"
        "${PREFIX}/share/icons/hicolor/scalable/apps/base64bitmap.svg"
        "${PREFIX}/share/icons/hicolor/48x48/apps/base64bitmap.png"
        "${PREFIX}/share/icons/hicolor/128x128/apps/base64bitmap.png")
    if(NOT EXISTS "${lFile}")
        message(FATAL_ERROR "not installed: ${lFile}")
    endif()
endforeach()

execute_process(COMMAND "${lProgram}" -platform offscreen --version
    RESULT_VARIABLE lResult OUTPUT_VARIABLE lOutput ERROR_VARIABLE lError)
if(NOT lResult EQUAL 0 OR NOT lOutput MATCHES "^Base64Bitmap ${VERSION}\n")
    message(FATAL_ERROR "installed program --version: exit ${lResult}, output '${lOutput}'\n${lError}")
endif()

execute_process(COMMAND "${lProgram}" -platform offscreen --help-all
    RESULT_VARIABLE lResult OUTPUT_VARIABLE lOutput ERROR_VARIABLE lError)
if(NOT lResult EQUAL 0 OR NOT lOutput MATCHES "-platform")
    message(FATAL_ERROR "installed program --help-all: exit ${lResult}, output '${lOutput}'\n${lError}")
endif()

if(NOT DESKTOP_FILE_VALIDATE)
    message(FATAL_ERROR "desktop-file-validate not found (Debian: desktop-file-utils)")
endif()
execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${lDesktop}"
    RESULT_VARIABLE lResult OUTPUT_VARIABLE lOutput ERROR_VARIABLE lOutput)
if(NOT lResult EQUAL 0 OR lOutput MATCHES "error|warning")
    message(FATAL_ERROR "desktop-file-validate ${lDesktop}:\n${lOutput}")
endif()
file(STRINGS "${lDesktop}" lIcon REGEX "^Icon=")
if(NOT lIcon STREQUAL "Icon=base64bitmap")
    message(FATAL_ERROR "the desktop entry names the icon '${lIcon}', not the installed one")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed, ran --version and --help-all and validated the desktop entry")
