/*
 * Stores integer-to-text names in an ordered map; lookups of unknown values fall back to a
 * caller-given default.
 */
#include <kelvo/EnumStringMap.h>

namespace Kelvo {

void CEnumStringMap::insert(int Value, const std::string& Text)
{
    m_Map[Value] = Text;
}

std::string CEnumStringMap::toString(int Value, const std::string& Default) const
{
    auto it = m_Map.find(Value);
    return it == m_Map.end() ? Default : it->second;
}

} // namespace Kelvo
