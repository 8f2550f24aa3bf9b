#pragma once

#include <string>

// The mmhook executable the tests start.
class ProgramUnderTest {
public:
    // $MMHOOK_BINARY, else "mmhook" on the PATH.
    static std::string Path();

    // The executable as the user nobody can start it: Path() where nobody may
    // reach it, else a copy in a folder of its own under /tmp. A checkout in
    // a private folder (/root, a 0700 temporary one) shuts every other user
    // out of the built program; the copy lets the tests that run it as nobody
    // work there too. The copy is made once and goes when the test ends.
    static std::string PathForNobody();
};
