/*
 * Fills a tree from a template: process copies the template, walks every node below the root and
 * replaces each $Name$ whose name is a set variable, then swaps the result into the caller's tree.
 * Variables and the template pointer are set beforehand and read only when process runs.
 */
#include <common/PropertyTreeVariableSetter.h>

namespace Vxl {

namespace pt = boost::property_tree;

class PropertyTreeVariableSetterPrivate {
public:
    explicit PropertyTreeVariableSetterPrivate(CPropertyTreeVariableSetter* Owner)
        : q(Owner), Template(nullptr)
    {
    }

    void substitute(std::string& Text) const
    {
        std::string::size_type Pos = 0;
        for (;;) {
            const auto Open = Text.find('$', Pos);
            if (Open == std::string::npos) {
                return;
            }
            const auto Close = Text.find('$', Open + 1);
            if (Close == std::string::npos) {
                return;
            }
            // Example "a$$X$": the pair at 1 and 2 is skipped, then $X$ from 2 to 4 is replaced.
            if (Close == Open + 1) {
                Pos = Close; // "$$": the second one opens the next placeholder
                continue;
            }
            const auto Variable = VariableMap.find(Text.substr(Open + 1, Close - Open - 1));
            if (Variable == VariableMap.end()) {
                // An unknown name stays as is and its closing $ does not open another placeholder:
                // in "$A$B$" with A unknown, B is never looked up.
                Pos = Close + 1;
                continue;
            }
            Text.replace(Open, Close - Open + 1, Variable->second);
            Pos = Open + Variable->second.size();
        }
    }

    // Substitutes in the values of every node below Node, each exactly once.
    void substituteChildren(pt::ptree& Node) const
    {
        for (auto& Child : Node) {
            std::string Value = Child.second.data();
            if (Value.find('$') != std::string::npos) {
                substitute(Value);
                Child.second.data() = Value;
            }
            if (!Child.second.empty()) {
                substituteChildren(Child.second);
            }
        }
    }

    CPropertyTreeVariableSetter* q;
    tStringMap VariableMap;
    const pt::ptree* Template;
};

CPropertyTreeVariableSetter::CPropertyTreeVariableSetter()
    : d(new PropertyTreeVariableSetterPrivate(this))
{
}

CPropertyTreeVariableSetter::~CPropertyTreeVariableSetter() = default;

void CPropertyTreeVariableSetter::setVariable(const std::string& VariableName,
                                              const std::string& Value)
{
    d->VariableMap[VariableName] = Value;
}

void CPropertyTreeVariableSetter::clearVariables()
{
    d->VariableMap.clear();
}

void CPropertyTreeVariableSetter::setTemplate(const pt::ptree& Template)
{
    d->Template = &Template;
}

void CPropertyTreeVariableSetter::process(pt::ptree* Result)
{
    if (!d->Template || !Result) {
        return;
    }
    // Substitution works on a copy and the swap comes last, so *Result is replaced only once the
    // whole copy is done.
    pt::ptree Copy(*d->Template);
    d->substituteChildren(Copy);
    Result->swap(Copy);
}

void CPropertyTreeVariableSetter::processTemplate(const pt::ptree& Template, pt::ptree* Result)
{
    setTemplate(Template);
    process(Result);
}

} // namespace Vxl
