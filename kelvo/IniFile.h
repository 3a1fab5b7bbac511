#pragma once
#include <string>
#include <utility>
#include <vector>

namespace Kelvo {

// An INI file kept in memory and written back as a whole. Sections and keys
// keep the order in which they were read or first written; lines that are
// neither a section nor a key (comments, blank lines) are kept.
class CIniFile {
public:
    // Loads Path if it exists; a missing file starts empty.
    explicit CIniFile(const std::string& Path);

    // Sets Key in Section (both created when new): 0, or -22 for a section
    // or key that cannot be written as one line (empty, "[", "]", "=", line
    // breaks, surrounding blanks).
    int writeInteger(const std::string& Section, const std::string& Key, long long Value);

    // Writes "[Section]" and "key=value" lines to a temporary file beside
    // Path and renames it over Path: 0, or the negative errno. A file that
    // existed but could not be read is never overwritten.
    int updateFile();

private:
    struct Line {
        std::string key; // empty: kept as raw text
        std::string text;
    };
    struct Section {
        std::string name;
        bool hasHeader;
        std::vector<Line> lines;
    };
    Section& section(const std::string& Name);

    std::string m_Path;
    int m_LoadError = 0;
    std::vector<Section> m_Sections;
};

} // namespace Kelvo
