// A C++14 program that includes the virtual card's header: compiled as C++14 by hand it must
// stop at the header's #error; built against the installed package's target it is compiled at
// the C++17 the target asks for, and installs and removes a card.
#include "audcap/virtual_card.h"

#include <cstdio>

static_assert(__cplusplus >= 201703L, "the package's target raises the language level");

int main()
{
    if (!audcap::InstallVirtualCard() || !audcap::UninstallVirtualCard(AUD_DEVICE_NAME)) {
        std::fputs("c++14 consumer: install\n", stderr);
        return 1;
    }
    std::puts("c++14 consumer: ok");
    return 0;
}
