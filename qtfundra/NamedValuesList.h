#pragma once
#include <QString>

#include <boost/property_tree/ptree.hpp>

namespace QtVorlix {

struct NamedValuesListData;

// Named floating-point values of a configuration subtree: each name is an
// element whose attribute "value" holds the number.
class CNamedValuesList
{
public:
    explicit CNamedValuesList(const boost::property_tree::ptree& Properties);
    ~CNamedValuesList();
    CNamedValuesList(const CNamedValuesList&) = delete;
    CNamedValuesList& operator=(const CNamedValuesList&) = delete;

    // Throws boost::property_tree::ptree_bad_path for a missing element and
    // ptree_bad_data for a value that is no number.
    double value(const QString& ID) const;

private:
    NamedValuesListData* d;
};

} // namespace QtVorlix
