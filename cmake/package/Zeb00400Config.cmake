# find_package(Zeb00400) gives Zeb00400::zeb00400: the module and its public
# headers. A host that includes zeb00400_qt.h also links Qt6::Core itself.
include("${CMAKE_CURRENT_LIST_DIR}/Zeb00400Targets.cmake")
