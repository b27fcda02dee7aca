# The Debian package: `cpack -G DEB` in a build tree makes kalvoro_<version>_<arch>.deb with
# the application, its desktop entry and its icons (the "kalvoro" install component; the
# development service stays out). A packaged Kalvoro lives in /usr and is updated by the
# system's package manager, not by itself.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalvoro)
set(CPACK_PACKAGE_VENDOR Kalvoro)
set(CPACK_PACKAGE_CONTACT "Kalvoro <support@kalvoro.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Meeting recorder with transcripts and summaries")
set(CPACK_PACKAGE_DESCRIPTION
  "Records every meeting as two time-aligned tracks, your microphone and the other apps' sound, into a local library, and sends the recordings you pick to the Kalvoro service for speaker-attributed transcripts and summaries.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kalvoro)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kalvoro.app)
# The shared libraries the executable links come from dpkg-shlibdeps; the QML modules it
# loads at run time are not linked, so they are named here. tests/package checks both
# against the real executable and the QML the application imports.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, qml6-module-qtqml-models, qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel")
include(CPack)
