#pragma once
// Helpers for configuration trees read from XML, where the attributes of an
// element stand in a child named "<xmlattr>".
#include <boost/optional.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace Vxl {
namespace PropertyTree {

// Reads a setting written either as the child element Path.OldKey (Path.Key
// when OldKey is empty) or as the attribute Path.<xmlattr>.Key; the element
// wins. boost::property_tree::ptree_bad_path when neither exists.
template <class T>
T get(const boost::property_tree::ptree& Tree, const std::string& Key,
      const std::string& OldKey = std::string(), const std::string& Path = std::string())
{
    const std::string Prefix = Path.empty() ? std::string() : Path + ".";
    const auto Element = Tree.get_child_optional(Prefix + (OldKey.empty() ? Key : OldKey));
    if (Element) {
        return Element->template get_value<T>();
    }
    return Tree.get<T>(Prefix + "<xmlattr>." + Key);
}

// The tree's own error for Data that is no number of type T, with the same
// text as the tree's get<T>: conversion of data to type "<code of T>" failed.
template <class T>
boost::property_tree::ptree_bad_data conversionError(const std::string& Data)
{
    return boost::property_tree::ptree_bad_data(
        std::string("conversion of data to type \"") + typeid(T).name() + "\" failed", Data);
}

// The unsigned number at Key, Default when Key is absent. A negative number,
// which the tree's own get<T> would wrap to a huge one, is no number of type
// T: conversionError<T>.
template <class T>
boost::optional<T> getUnsignedOptional(const boost::property_tree::ptree& Tree, const std::string& Key)
{
    static_assert(std::is_unsigned<T>::value, "an unsigned type");
    const auto Node = Tree.get_child_optional(Key);
    if (!Node)
        return boost::none;
    const boost::optional<long long> Signed = Node->get_value_optional<long long>();
    if (Signed && *Signed < 0)
        throw conversionError<T>(Node->data());
    return Tree.get<T>(Key);
}

template <class T>
T getUnsigned(const boost::property_tree::ptree& Tree, const std::string& Key, T Default)
{
    const boost::optional<T> Value = getUnsignedOptional<T>(Tree, Key);
    return Value ? *Value : Default;
}

// As above; ptree_bad_path when Key is absent.
template <class T>
T getUnsigned(const boost::property_tree::ptree& Tree, const std::string& Key)
{
    const boost::optional<T> Value = getUnsignedOptional<T>(Tree, Key);
    if (!Value)
        return Tree.get<T>(Key);
    return *Value;
}

// The hexadecimal number at Entry (optional 0x prefix); 0 when the text is
// not a hexadecimal number that fits an int. ptree_bad_path when Entry is missing.
int fromHex(const boost::property_tree::ptree& Tree, const std::string& Entry);

// The tree as an XML document, indented with one tab per level.
std::string toXmlString(const boost::property_tree::ptree& Tree);

// Translator for reading hexadecimal settings through the tree's get and
// get_optional; text that holds no number in range fails the conversion.
class CHexValueTranslator {
public:
    typedef std::string internal_type;
    typedef uint64_t external_type;

    explicit CHexValueTranslator(const std::string& Prefix = "0x") : m_Prefix(Prefix) {}

    boost::optional<uint64_t> get_value(const std::string& Text) const;

    const std::string& prefix() const { return m_Prefix; }

private:
    std::string m_Prefix;
};

} // namespace PropertyTree

// The tree as an XML document, indented with two blanks per level.
std::ostream& operator<<(std::ostream& Stream, const boost::property_tree::ptree& Tree);

} // namespace Vxl
