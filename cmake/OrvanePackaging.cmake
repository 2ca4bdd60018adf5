# `make package`: a Debian package of what `cmake --install` puts under /usr, built by CPack's
# DEB generator. Its Depends come from the libraries the installed files link (dpkg-shlibdeps),
# plus what the program loads by name: Qt's platform plug-ins, without which no window opens.
# The copy of libnode installed beside the modules (plugin-host/CMakeLists.txt) belongs to the
# package itself; V8 from the system makes the package depend on libnode108. The copyright
# file, the changelog, the manual page and the icon at each size come from packaging/.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "The Orvane developers")
# No address is published yet: one in the reserved .invalid domain stands for it, here and in
# packaging/doc/.
set(CPACK_PACKAGE_CONTACT "The Orvane developers <orvane@orvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keyboard-driven dual-panel file manager")
# In lines of the width Debian's tools show.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Two panels side by side, each with tabs, driven from the keyboard: copy,\n"
    "move and delete between them with a queue of tasks, previews of images,\n"
    "SVG, text and Markdown, bookmarks, an integrated terminal, and file\n"
    "systems from WebAssembly plug-ins.")
# The package's version is the program's (CPACK_PACKAGE_VERSION defaults to PROJECT_VERSION):
# one number for both, the changelog's newest entry (packaging/).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CPACK_PACKAGING_INSTALL_PREFIX}/${ORVANE_RUN_TIME_INSTALL_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The git plug-in switches branches with the git program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "git, qt6-image-formats-plugins, qt6-translations-l10n, qt6-wayland")
include(CPack)
