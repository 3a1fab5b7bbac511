/*
 * Keeps a copy of a property tree and reads numbers from it by element name, looking each one up
 * anew on every call.
 */
#include <qtfundra/NamedValuesList.h>

namespace QtVorlix {

struct NamedValuesListData
{
    boost::property_tree::ptree NamedValues;
};

CNamedValuesList::CNamedValuesList(const boost::property_tree::ptree& Properties)
    : d(new NamedValuesListData{Properties})
{
}

CNamedValuesList::~CNamedValuesList()
{
    delete d;
}

double CNamedValuesList::value(const QString& ID) const
{
    // E.g. ID "Gain" gives the path "Gain.<xmlattr>.value"; dots in ID descend further.
    const std::string Path = (ID + ".<xmlattr>.value").toUtf8().toStdString();
    return d->NamedValues.get_child(Path).get_value<double>();
}

} // namespace QtVorlix
