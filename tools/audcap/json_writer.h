// A small streaming JSON writer for the tool's machine-readable output: objects, arrays,
// numbers, strings and booleans, indented by two blanks.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class CJsonWriter {
public:
    explicit CJsonWriter(std::ostream& out);

    CJsonWriter& BeginObject();
    CJsonWriter& EndObject();
    CJsonWriter& BeginArray();
    CJsonWriter& EndArray();
    // The name of the next member of the current object.
    CJsonWriter& Key(const std::string& strKey);
    CJsonWriter& Value(std::uint64_t qwValue);
    CJsonWriter& Value(std::int64_t llValue);
    CJsonWriter& Value(std::uint32_t dwValue) { return Value(static_cast<std::uint64_t>(dwValue)); }
    // Finite numbers only, with six decimals.
    CJsonWriter& Value(double dblValue);
    CJsonWriter& Null();
    CJsonWriter& Value(const std::string& strValue);
    CJsonWriter& Value(const char* pszValue);
    CJsonWriter& Bool(bool bValue);
    // Ends the document with a newline.
    void Finish();
    // A JSON string of the text, escaped.
    static std::string Quote(const std::string& strText);

private:
    void BeforeValue();
    CJsonWriter& End(char chClose);
    void NewLine();

    std::ostream& m_Out;
    // One entry per open container: whether it has a member yet.
    std::vector<bool> m_vecHasItems;
    bool m_bAfterKey;
};
