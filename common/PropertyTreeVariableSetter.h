#pragma once
// Expands placeholders written between dollar signs ($Index$) in a copy of a
// template tree.
#include <boost/property_tree/ptree.hpp>

#include <map>
#include <memory>
#include <string>

namespace Vxl {

typedef std::map<std::string, std::string> tStringMap;

class PropertyTreeVariableSetterPrivate;

class CPropertyTreeVariableSetter {
public:
    CPropertyTreeVariableSetter();
    ~CPropertyTreeVariableSetter();
    CPropertyTreeVariableSetter(const CPropertyTreeVariableSetter&) = delete;
    CPropertyTreeVariableSetter& operator=(const CPropertyTreeVariableSetter&) = delete;

    void setVariable(const std::string& VariableName, const std::string& Value);
    void clearVariables();
    // Kept by reference: the caller keeps the template alive.
    void setTemplate(const boost::property_tree::ptree& Template);
    // Replaces *Result by a copy of the template with the placeholders of set
    // variables substituted in every value below the root (attributes
    // included). Inserted text is not scanned again; unknown placeholders stay.
    // Does nothing when no template is set.
    void process(boost::property_tree::ptree* Result);
    void processTemplate(const boost::property_tree::ptree& Template,
                         boost::property_tree::ptree* Result);

private:
    std::unique_ptr<PropertyTreeVariableSetterPrivate> d;
};

} // namespace Vxl
