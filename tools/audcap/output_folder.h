// The folder a capture writes into, held open, and the files and folders made inside it.
// Names come from the name pattern and stay below the folder: every folder on a file's way is
// opened from the one before without following a symbolic link, and a file is created only
// where no name exists (or, to replace one, after removing a plain file under it), so that
// nothing planted in the tree (a link, a folder someone else made into a link) can lead a file
// outside it or onto a file that is not the capture's own.
#pragma once

#include <string>

class COutputFolder {
public:
    enum class ECreate { Created, Exists, Failed };

    COutputFolder() = default;
    ~COutputFolder();
    COutputFolder(const COutputFolder&) = delete;
    COutputFolder& operator=(const COutputFolder&) = delete;

    // Makes the folder and those above it as needed (the path is the caller's own choice and
    // is taken as it is, links included), and opens it. False with Error() set.
    bool Open(const std::string& strFolder);

    // Creates strName (a relative path without "..") and the folders on its way, and returns
    // its descriptor in nFd. bReplace removes a plain file of that name first; otherwise a
    // name that exists gives Exists and is left alone.
    ECreate CreateFile(const std::string& strName, bool bReplace, int& nFd);
    // Whether anything has the name (a file, a folder, a link).
    bool Exists(const std::string& strName);
    // Removes a file this capture created.
    void Remove(const std::string& strName);

    // The path of a name as messages and the summary give it.
    std::string PathOf(const std::string& strName) const;
    const std::string& Error() const { return m_strError; }

private:
    // The folder that holds the last part of strName, opened (bCreate: made where missing);
    // -1 when it is missing or not a real folder, with Error() set unless it is only missing.
    int OpenParent(const std::string& strName, bool bCreate, std::string& strLeaf);
    bool Fail(const std::string& strName, const std::string& strReason);

    int m_nFd = -1;
    std::string m_strFolder;
    std::string m_strError;
};
