# Installation folders (GNUInstallDirs) and the marker file by which an installed program knows it runs
# from an installation, found from its own folder whatever DESTDIR or prefix it was installed under.
include(GNUInstallDirs)
set(QM_INSTALL_PKGDATADIR ${CMAKE_INSTALL_DATADIR}/qmeteo)
set(QM_INSTALL_MARKER_NAME installed)
file(RELATIVE_PATH _qm_bin_to_pkgdata ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/qmeteo)
set(QM_INSTALL_MARKER_FROM_BINDIR ${_qm_bin_to_pkgdata}/${QM_INSTALL_MARKER_NAME})
