// The folder a capture writes into, and the files made inside it without leaving it.
#include "output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

constexpr mode_t FOLDER_MODE = 0777;  // less the umask, as mkdir makes them
constexpr mode_t FILE_MODE = 0666;

// The parts of a relative name; "" and "." add nothing.
std::vector<std::string> Parts(const std::string& strName)
{
    std::vector<std::string> vecParts;
    std::size_t nPos = 0;
    // The bound includes size(), so the part after the last slash is handled like the others:
    // "a//b/./c" gives a, b, c. A leading slash adds only an empty part, so an absolute name is
    // taken as one below the folder. ".." is kept, for OpenParent to refuse.
    while (nPos <= strName.size()) {
        const std::size_t nEnd = std::min(strName.find('/', nPos), strName.size());
        std::string strPart = strName.substr(nPos, nEnd - nPos);
        if (!strPart.empty() && strPart != ".") {
            vecParts.push_back(std::move(strPart));
        }
        nPos = nEnd + 1;
    }
    return vecParts;
}

int OpenFolderAt(int nAt, const std::string& strPart)
{
    // Looking the part up from an open descriptor means that the folders already passed cannot be
    // swapped by renaming. O_NOFOLLOW makes a symbolic link fail here, where it would otherwise be
    // followed.
    return openat(nAt, strPart.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

COutputFolder::~COutputFolder()
{
    if (m_nFd >= 0) {
        close(m_nFd);
    }
}

bool COutputFolder::Fail(const std::string& strName, const std::string& strReason)
{
    // The first error is kept, as later ones are often its consequences. The result is false so
    // that callers can fail and return in one expression.
    if (m_strError.empty()) {
        m_strError = strName + ": " + strReason;
    }
    return false;
}

bool COutputFolder::Open(const std::string& strFolder)
{
    m_strFolder = strFolder;
    std::error_code error;
    std::filesystem::create_directories(strFolder, error);
    if (error) {
        return Fail(strFolder, error.message());
    }
    // No O_NOFOLLOW here, unlike in OpenFolderAt: the caller's own path may be a link. O_DIRECTORY
    // refuses a path that is not a folder.
    m_nFd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_nFd >= 0 || Fail(strFolder, std::strerror(errno));
}

std::string COutputFolder::PathOf(const std::string& strName) const
{
    return (std::filesystem::path(m_strFolder) / strName).string();
}

// Walks down one folder at a time, holding only the current one open. For "a/b/c.wav" it opens a,
// then b from a, and returns b with strLeaf "c.wav". The caller owns the descriptor returned and
// must close it.
int COutputFolder::OpenParent(const std::string& strName, bool bCreate, std::string& strLeaf)
{
    std::vector<std::string> vecParts = Parts(strName);
    if (vecParts.empty() || m_nFd < 0) {
        Fail(PathOf(strName), "no file name");
        return -1;
    }
    strLeaf = vecParts.back();
    vecParts.pop_back();
    // A duplicate, so that the walk and the caller can close nAt without closing m_nFd, which
    // later names still need.
    int nAt = fcntl(m_nFd, F_DUPFD_CLOEXEC, 0);
    std::string strSoFar;
    for (const std::string& strPart : vecParts) {
        strSoFar += (strSoFar.empty() ? "" : "/") + strPart;
        // O_NOFOLLOW would not stop "..", which is a real folder and not a link.
        if (strPart == "..") {
            Fail(PathOf(strName), "'..' would lead out of " + m_strFolder);
            close(nAt);
            return -1;
        }
        int nNext = OpenFolderAt(nAt, strPart);
        // EEXIST counts as made, because another process may create the folder between the two
        // calls. The second open then puts whatever is there to the same test for links.
        if (nNext < 0 && errno == ENOENT && bCreate && (mkdirat(nAt, strPart.c_str(), FOLDER_MODE) == 0 || errno == EEXIST)) {
            nNext = OpenFolderAt(nAt, strPart);
        }
        // Saved first, because close may change errno.
        const int nError = errno;
        close(nAt);
        if (nNext < 0) {
            if (nError == ELOOP || nError == ENOTDIR) {
                Fail(PathOf(strSoFar), "is a symbolic link or not a folder: files go only into real folders below " +
                                           m_strFolder);
            } else if (nError != ENOENT || bCreate) {
                Fail(PathOf(strSoFar), std::strerror(nError));
            }
            return -1;
        }
        nAt = nNext;
    }
    // The last part was taken off before the loop, so it needs its own check.
    if (strLeaf == "..") {
        Fail(PathOf(strName), "'..' would lead out of " + m_strFolder);
        close(nAt);
        return -1;
    }
    return nAt;
}

COutputFolder::ECreate COutputFolder::CreateFile(const std::string& strName, bool bReplace, int& nFd)
{
    std::string strLeaf;
    const int nParent = OpenParent(strName, true, strLeaf);
    if (nParent < 0) {
        return ECreate::Failed;
    }
    // O_EXCL makes the check and the creation one step, so there is no moment between them in
    // which the name can be taken. It also fails on a symbolic link, even one that points nowhere.
    constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    nFd = openat(nParent, strLeaf.c_str(), CREATE_FLAGS, FILE_MODE);
    ECreate eCreate = nFd >= 0 ? ECreate::Created : ECreate::Failed;
    if (nFd < 0 && errno == EEXIST) {
        struct stat info {};
        eCreate = ECreate::Exists;
        // The status is that of the name itself: a link to a plain file is seen as a link and
        // refused below.
        if (bReplace && fstatat(nParent, strLeaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            // A new file in place of the old one: whatever else the old one was linked to
            // keeps its contents.
            if (!S_ISREG(info.st_mode)) {
                Fail(PathOf(strName), "is not a plain file: --overwrite replaces only files");
                eCreate = ECreate::Failed;
            } else if (unlinkat(nParent, strLeaf.c_str(), 0) == 0 &&
                       (nFd = openat(nParent, strLeaf.c_str(), CREATE_FLAGS, FILE_MODE)) >= 0) {
                eCreate = ECreate::Created;
            } else {
                // Reached when the removal or the second creation fails. That creation is O_EXCL
                // again, so a name taken by someone else after the removal ends here and is not
                // written over.
                Fail(PathOf(strName), std::string("cannot replace: ") + std::strerror(errno));
                eCreate = ECreate::Failed;
            }
        }
    } else if (nFd < 0) {
        Fail(PathOf(strName), std::string("cannot create: ") + std::strerror(errno));
    }
    // The new file's descriptor does not depend on the parent's.
    close(nParent);
    return eCreate;
}

bool COutputFolder::Exists(const std::string& strName)
{
    // Fail keeps only the first error, so one left behind by this probe would hide the real error
    // of a later call.
    const std::string strError = m_strError;
    std::string strLeaf;
    const int nParent = OpenParent(strName, false, strLeaf);
    m_strError = strError;  // a folder in the way is told when the file is made
    if (nParent < 0) {
        return false;
    }
    struct stat info {};
    // Without following links, so one that points nowhere still counts as a taken name.
    const bool bExists = fstatat(nParent, strLeaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    close(nParent);
    return bExists;
}

void COutputFolder::Remove(const std::string& strName)
{
    std::string strLeaf;
    const int nParent = OpenParent(strName, false, strLeaf);
    if (nParent >= 0) {
        unlinkat(nParent, strLeaf.c_str(), 0);
        close(nParent);
    }
}
