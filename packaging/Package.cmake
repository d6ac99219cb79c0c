# CPack: `cpack` in a Release build makes a .deb (Linux) or a .zip (elsewhere).
set(CPACK_PACKAGE_NAME base64bitmap)
set(CPACK_PACKAGE_VENDOR "Base64Bitmap developers")
set(CPACK_PACKAGE_CONTACT "Base64Bitmap developers <base64bitmap@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Desktop HTTP server that turns images into Base64 text and back")
set(CPACK_PACKAGE_DESCRIPTION
    "One window picks the port, starts and stops the server, lists every stored upload and
previews it. Clients POST an image and GET back its Base64 text or its exact bytes.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Base64Bitmap)
set(CPACK_STRIP_FILES ON)
if(UNIX AND NOT APPLE)
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION devel)
    # The libraries the program links (Qt Core, Gui, Widgets, the C++ runtime) come from
    # dpkg-shlibdeps with the versions of this build machine; the platform plugins are
    # loaded at run time, so they are named here.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
else()
    set(CPACK_GENERATOR ZIP)
endif()
include(CPack)
