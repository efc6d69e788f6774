# The project's version in the form each format takes. PROJECT_VERSION is X.Y.Z, numeric:
# the library's file name, the CMake package, the pkg-config file, the DLL's version
# resource. KIC_VERSION_MARKER (CMakeLists.txt) is empty in a release and devN while the
# next version is made; then the other forms carry it, each sorting before X.Y.Z:
#   KIC_VERSION          X.Y.Z-devN  (SemVer) the tool's --version, the ZIPs', source
#                                    archive's and API reference's names
#   KIC_DEBIAN_VERSION   X.Y.Z~devN  the Debian packages and their file names
#   KIC_PYTHON_VERSION   X.Y.Z.devN  (PEP 440) the Python package and the wheels' names
if(KIC_VERSION_MARKER STREQUAL "")
  set(KIC_VERSION ${PROJECT_VERSION})
  set(KIC_DEBIAN_VERSION ${PROJECT_VERSION})
  set(KIC_PYTHON_VERSION ${PROJECT_VERSION})
elseif(KIC_VERSION_MARKER MATCHES "^dev[0-9]+$")
  set(KIC_VERSION ${PROJECT_VERSION}-${KIC_VERSION_MARKER})
  set(KIC_DEBIAN_VERSION ${PROJECT_VERSION}~${KIC_VERSION_MARKER})
  set(KIC_PYTHON_VERSION ${PROJECT_VERSION}.${KIC_VERSION_MARKER})
else()
  message(FATAL_ERROR "KIC_VERSION_MARKER is \"${KIC_VERSION_MARKER}\": empty or devN")
endif()
