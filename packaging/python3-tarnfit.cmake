# The Debian packages: tarnfit (the programs) and python3-tarnfit (the Python
# module), one per install component. Included from the top-level
# CMakeLists.txt before CPack when the module is built.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tarnfit python)

set(CPACK_DEBIAN_TARNFIT_PACKAGE_NAME tarnfit)
# CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY first in both as the synopsis.
set(CPACK_COMPONENT_TARNFIT_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")

# Named and laid out as Debian's Python policy asks: python3-NAME, the module in
# /usr/lib/python3/dist-packages, a dependency on the one Python version whose
# ABI the extension was built for, byte-compiled on installation.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tarnfit)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
math(EXPR next_minor "${TARNFIT_PYTHON_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${TARNFIT_PYTHON_VERSION}~), python3 (<< ${TARNFIT_PYTHON_VERSION_MAJOR}.${next_minor}), python3-numpy")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "The Python module tarnfit fits tarnfit's four-parameter hill shape to terrain
profiles held in memory (sequences or numpy arrays): the program's own search,
bit for bit, and the least-squares optimum with its standard errors, one
profile or many on threads. It also makes the program's exact run of the text
of a tarnfit.inp, listing and console output included.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/python3-tarnfit/postinst ${CMAKE_CURRENT_LIST_DIR}/python3-tarnfit/prerm)
