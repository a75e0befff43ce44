// Checksums of finished segment files: SHA-256 of the file (written beside it as NAME.sha256 in
// sha256sum's format, for `sha256sum -c`), and the MD5 of the audio a FLAC file carries in its
// STREAMINFO block.
#pragma once

#include <string>

// The hex SHA-256 of the file; empty, with the reason, when it cannot be read.
std::string FileSha256(const std::string& strPath, std::string& strError);
// Writes "<hex>  <file name>\n" to strPath + ".sha256" (through a temporary name). False with
// the reason.
bool WriteSha256File(const std::string& strPath, const std::string& strHex, std::string& strError);
// The STREAMINFO MD5 of a FLAC file in hex; empty when the file has none (or all zero: not
// computed).
std::string FlacMd5(const std::string& strPath);
