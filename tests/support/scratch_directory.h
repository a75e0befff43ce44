// A lock directory of a test's own beside the build's (POSIX), removed with what is in it.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace audcap_test {

class CScratchDirectory {
public:
    CScratchDirectory()
    {
        std::string pattern = std::string(getenv("AUDCAP_LOCK_DIR")) + "-scratch-XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        m_Path = pattern;
    }
    ~CScratchDirectory()
    {
        std::error_code error;
        std::filesystem::remove_all(m_Path, error);
    }
    CScratchDirectory(const CScratchDirectory&) = delete;
    CScratchDirectory& operator=(const CScratchDirectory&) = delete;

    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

}  // namespace audcap_test
