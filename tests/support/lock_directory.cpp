// Linked into every test program and helper: gives the process a lock directory of the build's
// own, unless one is set already, before the library's process-wide objects open their named
// mutexes. A test run then never shares a named mutex with a user's process, CI or another
// build, however it is started; the child processes it starts inherit the setting.
#include <stdlib.h>

namespace {

// Ahead of every constructor of default priority, the library's process-wide objects among them.
__attribute__((constructor(101))) void UseTheBuildsLockDirectory()
{
    setenv("AUDCAP_LOCK_DIR", AUDCAP_TEST_LOCK_DIR, 0);
}

}  // namespace
