// The library's entry on POSIX: the library object's construction at load stands in for the loader's attach.
#include "platform/afx/AfxLibrary.h"

void AfxLibraryConstructed(CAfxLibrary& library) {
    library.Attach();
}
