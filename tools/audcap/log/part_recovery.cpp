// Recovery of the .part files a killed logger left.
#include "part_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audio_file.h"
#include "file_checksum.h"
#include "segment_writer.h"

// Walks the folder for unfinished files of the given format, gives those with readable audio their
// final name, a checksum file and a journal entry, and deletes those without any frames. Files of
// another format are left alone. One file's failure is journaled and does not stop the rest.
void RecoverParts(const std::string& strFolder, EFileFormat eFormat, CLogJournal& journal)
{
    const std::string strEnding = std::string(FormatExtension(eFormat)) + ".part";
    // Collected first and renamed afterwards, so that the walk does not run over a folder that is
    // changing.
    std::vector<std::string> vecParts;
    std::error_code error;
    // The iterator does not follow links to folders.
    for (std::filesystem::recursive_directory_iterator it(strFolder, error), end; !error && it != end; it.increment(error)) {
        const std::string strPath = it->path().string();
        struct stat info {};
        // lstat looks at a link itself, so links are passed over, as are files of other users.
        if (strPath.size() > strEnding.size() && strPath.compare(strPath.size() - strEnding.size(), strEnding.size(), strEnding) == 0 &&
            lstat(strPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
            vecParts.push_back(strPath);
        }
    }
    for (const std::string& strPart : vecParts) {
        const std::uint64_t qwFrames = ReadBackFrames(strPart, eFormat);
        if (qwFrames == 0) {
            unlink(strPart.c_str());
            continue;
        }
        const std::string strStem = strPart.substr(0, strPart.size() - strEnding.size());
        std::string strFinal = strStem + FormatExtension(eFormat);
        // RENAME_NOREPLACE keeps an existing segment from being overwritten. If the name is taken,
        // _1 is tried, then _2, up to _1000.
        for (int nSuffix = 1; renameat2(AT_FDCWD, strPart.c_str(), AT_FDCWD, strFinal.c_str(), RENAME_NOREPLACE) != 0;
             ++nSuffix) {
            if (errno != EEXIST || nSuffix > 1000) {
                strFinal.clear();
                break;
            }
            strFinal = strStem + "_" + std::to_string(nSuffix) + FormatExtension(eFormat);
        }
        if (strFinal.empty()) {
            journal.Write(CJournalEvent("not_recovered").Add("path", strPart).Add("reason", std::strerror(errno)));
            continue;
        }
        std::string strError;
        const std::string strSha = FileSha256(strFinal, strError);
        if (!strSha.empty()) {
            WriteSha256File(strFinal, strSha, strError);
        }
        journal.Write(CJournalEvent("recovered").Add("path", strFinal).Add("frames", qwFrames).Add("sha256", strSha));
    }
}
