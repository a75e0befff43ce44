// The image check of module_image.h: the linker's __ImageBase is the base of the image this
// code is linked into; the program's image is the module of a null name.
#include "platform/win32/module_image.h"

#include "platform/win32/windows_headers.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

bool PlatIsLinkedIntoProgram()
{
    return reinterpret_cast<HMODULE>(&__ImageBase) == GetModuleHandleW(nullptr);
}
