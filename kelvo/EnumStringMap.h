#pragma once
#include <map>
#include <string>

namespace Kelvo {

// Integer-to-name map.
class CEnumStringMap {
public:
    // Maps Value to Text; a value inserted again takes the new text.
    void insert(int Value, const std::string& Text);
    // The text of Value, or Default when none was inserted.
    std::string toString(int Value, const std::string& Default = std::string()) const;

private:
    std::map<int, std::string> m_Map;
};

} // namespace Kelvo
