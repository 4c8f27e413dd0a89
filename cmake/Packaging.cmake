# The Debian package: `cmake --build build --target package` (or scripts/package). It holds the
# program, its web-engine module, the language files, the command-line tool (cli/), the desktop
# entry, the AppStream metadata and the icons. The installation's directory is
# /usr/share/norvane-token-manager, recorded as "Path" in the product settings file the package
# ships in /etc/norvane-token-manager/product.ini and links to from the place the program reads
# (/etc/xdg/Norvane/Token Manager v1.0.ini: a conffile's name cannot hold spaces). Its
# deployment.ini is a link to /etc/norvane-token-manager/deployment.ini, which the deployer writes
# from the example: the package carries no deployment's settings.
include(GNUInstallDirs)

set(TM_PACKAGE_NAME norvane-token-manager)
set(TM_INSTALL_DIR share/${TM_PACKAGE_NAME})
set(TM_CONFIG_DIR /etc/${TM_PACKAGE_NAME})
set(TM_DOC_DIR share/doc/${TM_PACKAGE_NAME})
set(TM_APPSTREAM_ID vn.norvane.TokenManager)
set(TM_PACKAGE_FILES ${CMAKE_SOURCE_DIR}/resources/package)

# The program checks that no directory on the way to its settings can be written by others, so the
# installed directories never take the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS norvane_dov11_v1_mgr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The home page looks for its browser module in <program>/../${TM_MODULE_DIR}. Below a folder of
# its own there, it is no library of the loader's, which calls for no ldconfig.
install(TARGETS tm_about_browser LIBRARY DESTINATION ${TM_MODULE_DIR})
install(FILES ${CMAKE_BINARY_DIR}/lang/dizev_EN.lng ${CMAKE_BINARY_DIR}/lang/dizev_VN.lng
        DESTINATION ${TM_INSTALL_DIR}/lang)
install(FILES ${TM_PACKAGE_FILES}/product-settings.ini DESTINATION ${TM_CONFIG_DIR}
        RENAME product.ini)
install(DIRECTORY DESTINATION /etc/xdg/Norvane)
install(CODE "
    file(CREATE_LINK ${TM_CONFIG_DIR}/deployment.ini
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TM_INSTALL_DIR}/deployment.ini\" SYMBOLIC)
    file(CREATE_LINK ../../${TM_PACKAGE_NAME}/product.ini
         \"\$ENV{DESTDIR}/etc/xdg/Norvane/Token Manager v1.0.ini\" SYMBOLIC)")

# Desktop integration: the entry, its metadata, and the icon in the usual sizes, drawn from the
# artwork at build time.
configure_file(${TM_PACKAGE_FILES}/${TM_APPSTREAM_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/package/${TM_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${TM_PACKAGE_FILES}/norvane_dov11_v1_mgr.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/package/${TM_APPSTREAM_ID}.metainfo.xml
        DESTINATION share/metainfo)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(tm_icon_source ${CMAKE_SOURCE_DIR}/resources/pictures/icon-128.svg)
set(tm_icons)
foreach(size 16 22 24 32 48 64 128 256)
    set(icon ${CMAKE_BINARY_DIR}/package/icons/${size}/norvane_dov11_v1_mgr.png)
    add_custom_command(
        OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package/icons/${size}
        COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${icon} ${tm_icon_source}
        DEPENDS ${tm_icon_source}
        VERBATIM)
    list(APPEND tm_icons ${icon})
    install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${tm_icon_source} DESTINATION share/icons/hicolor/scalable/apps
        RENAME norvane_dov11_v1_mgr.svg)

# What Debian asks of every package: its copyright and a compressed changelog.
set(CPACK_PACKAGE_CONTACT "Norvane <support@norvane.invalid>")
configure_file(${TM_PACKAGE_FILES}/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
set(tm_changelog ${CMAKE_BINARY_DIR}/package/changelog.gz)
find_program(GZIP gzip REQUIRED)
add_custom_command(
    OUTPUT ${tm_changelog}
    COMMAND ${GZIP} -9 -n -f -k ${CMAKE_BINARY_DIR}/package/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/package/changelog
    VERBATIM)
add_custom_target(tm_package_files ALL DEPENDS ${tm_icons} ${tm_changelog})
install(FILES ${TM_PACKAGE_FILES}/copyright ${tm_changelog} DESTINATION ${TM_DOC_DIR})
install(FILES ${TM_PACKAGE_FILES}/deployment.ini.example DESTINATION ${TM_DOC_DIR}/examples)

# Files under /etc are the administrator's: an upgrade keeps their changes.
file(WRITE ${CMAKE_BINARY_DIR}/package/conffiles "${TM_CONFIG_DIR}/product.ini\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TM_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR Norvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manager for Norvane cryptographic USB tokens")
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop manager for the cryptographic USB tokens that the Norvane
certification authority issues to its customers: token and certificate status,
PIN change and unlock, certificate requests and renewals with the authority's
service, and the norvane-token command-line tool.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://norvane.invalid/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
