// SHA-256 with OpenSSL's EVP interface; FLAC's STREAMINFO read from the file's first bytes.
#include "file_checksum.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// The checksum of a finished file is made by streaming it through OpenSSL, and its hex text is
// then written to a file beside it; apart from that, the MD5 a FLAC file carries is read from its
// header without decoding audio. Both digests become lower-case hex through Hex. The functions
// share no state, and an empty string stands for no result.
std::string Hex(const unsigned char* pbyBytes, std::size_t nBytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string strHex;
    for (std::size_t i = 0; i < nBytes; ++i) {
        strHex += DIGITS[pbyBytes[i] >> 4];
        strHex += DIGITS[pbyBytes[i] & 15];
    }
    return strHex;
}

}  // namespace

std::string FileSha256(const std::string& strPath, std::string& strError)
{
    std::ifstream in(strPath, std::ios::binary);
    if (!in) {
        strError = strPath + ": " + std::strerror(errno);
        return {};
    }
    // The smart pointer frees the context on every return below.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> pContext(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pContext || EVP_DigestInit_ex(pContext.get(), EVP_sha256(), nullptr) != 1) {
        strError = "SHA-256 is not available";
        return {};
    }
    std::vector<char> vecBuffer(1 << 16);
    while (in) {
        in.read(vecBuffer.data(), static_cast<std::streamsize>(vecBuffer.size()));
        // The last read is usually short and sets the fail state, yet the bytes it brought still
        // belong in the digest.
        if (in.gcount() > 0) {
            EVP_DigestUpdate(pContext.get(), vecBuffer.data(), static_cast<std::size_t>(in.gcount()));
        }
    }
    // Reaching the end sets the eof and fail bits as well, so only the bad bit tells a read error.
    if (in.bad()) {
        strError = strPath + ": read failed";
        return {};
    }
    unsigned char abyDigest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    EVP_DigestFinal_ex(pContext.get(), abyDigest, &nDigest);
    return Hex(abyDigest, nDigest);
}

bool WriteSha256File(const std::string& strPath, const std::string& strHex, std::string& strError)
{
    const std::string strOut = strPath + ".sha256";
    const std::string strTemp = strOut + ".part";
    {
        // The inner scope closes the file before it is renamed.
        std::ofstream out(strTemp, std::ios::trunc);
        // Only the file name goes in, without its directory, so the check is to be run from the
        // directory of the file.
        out << strHex << "  " << std::filesystem::path(strPath).filename().string() << "\n";
        out.flush();
        if (!out) {
            strError = strTemp + ": write failed";
            std::remove(strTemp.c_str());
            return false;
        }
    }
    // The rename replaces an older checksum in one step: a reader finds the old file or the whole
    // new one, never a part.
    if (std::rename(strTemp.c_str(), strOut.c_str()) != 0) {
        strError = strOut + ": " + std::strerror(errno);
        std::remove(strTemp.c_str());
        return false;
    }
    return true;
}

std::string FlacMd5(const std::string& strPath)
{
    // "fLaC", then the STREAMINFO block: a 4-byte header and 34 bytes, the MD5 in its last 16.
    unsigned char abyHead[42] = {};
    std::ifstream in(strPath, std::ios::binary);
    in.read(reinterpret_cast<char*>(abyHead), sizeof(abyHead));
    // The low seven bits of byte 4 are the block type, 0 for STREAMINFO; the top bit only marks
    // the last metadata block. A file that is missing or too short fails on the byte count.
    if (in.gcount() != sizeof(abyHead) || std::memcmp(abyHead, "fLaC", 4) != 0 || (abyHead[4] & 0x7F) != 0) {
        return {};
    }
    // 4 bytes of mark, 4 of header and 34 of block make 42; less the last 16, that is 26.
    const unsigned char* pbyMd5 = abyHead + 26;
    bool bZero = true;
    for (int i = 0; i < 16; ++i) {
        bZero = bZero && pbyMd5[i] == 0;
    }
    return bZero ? std::string() : Hex(pbyMd5, 16);
}
