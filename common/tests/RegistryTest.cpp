/*
 * Tests the registries that map names to shared objects and the name server that maps names to raw
 * pointers. The factory, object, named-object and device registries are checked for the name each
 * entry is filed under, for refusal of duplicates and empty names, for sorted listing and
 * clearing, and for the exception text and logging on missing names. The name-server tests cover
 * registration through a registrator base in the constructor with removal on destruction, index
 * access in name order, objects held under several names, and a randomised run compared step by
 * step with a plain map model.
 */
#include <common/DeviceRegistryBase.h>
#include <common/FactoryRegistry.h>
#include <common/NameServerRegistrator.h>
#include <common/NamedObjectRegistry.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <vector>

using namespace Vxl;
using VxlTest::LogCapture;

namespace {

// The id tells apart factories that share a type name, so a test can see which instance a registry
// kept.
class CTestFactory : public IFactory {
public:
    CTestFactory(std::string TypeName, int Id) : m_TypeName(std::move(TypeName)), m_Id(Id) {}
    std::string getTypeName() const override { return m_TypeName; }
    int id() const { return m_Id; }

private:
    std::string m_TypeName;
    int m_Id;
};

class CNamed : public INamedObject {
public:
    explicit CNamed(std::string Name) : m_Name(std::move(Name)) {}
    const std::string& getName() const override { return m_Name; }

private:
    std::string m_Name;
};

// Returns what() of a CConfigurationException thrown by the call, or "no exception"; other
// exceptions propagate.
std::string expectEmptyNameThrows(const std::function<void()>& Register)
{
    try {
        Register();
    } catch (const CConfigurationException& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST(FactoryRegistry, FirstFactoryOfATypeNameWinsAndBothAreLogged)
{
    LogCapture capture({"EnvLogger"});
    CFactoryRegistry<CTestFactory> registry;
    // put files a factory under its getTypeName; the second T is refused and the first one stays
    // in place.
    EXPECT_TRUE(registry.put(std::make_shared<CTestFactory>("T", 1)));
    EXPECT_FALSE(registry.put(std::make_shared<CTestFactory>("T", 2)));
    EXPECT_EQ(1, registry.get("T")->id());
    EXPECT_EQ(1u, registry.count());
    const auto records = capture.records("EnvLogger");
    ASSERT_EQ(2u, records.size());
    // Both puts log the same INFO text, including the refused one, so the log alone does not show
    // which put succeeded.
    for (const auto& r : records) {
        EXPECT_EQ(log4cplus::INFO_LOG_LEVEL, r.level);
        EXPECT_EQ("Factory T registered in registry", r.text);
    }
    // The two-argument put files under the given alias, so a third factory with type name T is
    // accepted there.
    EXPECT_TRUE(registry.put("alias", std::make_shared<CTestFactory>("T", 3)));
    EXPECT_EQ(3, registry.get("alias")->id());
}

TEST(ObjectRegistry, EmptyNamesAreRejected)
{
    // All three registry kinds use the same message for an empty name, whether the name is passed
    // explicitly or taken from the object.
    const std::string message = "Registration of device with empty name not possible";
    CObjectRegistryBase<CNamed> objects;
    EXPECT_EQ(message, expectEmptyNameThrows(
                           [&] { objects.putVal("", std::make_shared<CNamed>("x")); }));
    CFactoryRegistry<CTestFactory> factories;
    EXPECT_EQ(message, expectEmptyNameThrows(
                           [&] { factories.put(std::make_shared<CTestFactory>("", 1)); }));
    CNamedObjectRegistry named;
    EXPECT_EQ(message, expectEmptyNameThrows([&] { named.put(std::make_shared<CNamed>("")); }));
    // The rejected calls leave nothing stored.
    EXPECT_TRUE(objects.isEmpty());
    EXPECT_TRUE(factories.isEmpty());
}

TEST(ObjectRegistry, KeepsNamesInOrderAndClears)
{
    CObjectRegistryBase<CNamed> registry;
    auto b = std::make_shared<CNamed>("b");
    auto a = std::make_shared<CNamed>("a");
    EXPECT_TRUE(registry.putVal("b", b));
    EXPECT_TRUE(registry.putVal("a", a));
    EXPECT_FALSE(registry.putVal("a", b));
    // Names and objects come back sorted by name, not in insertion order, and the refused
    // duplicate did not replace the object first stored under a.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), registry.getAllNames());
    EXPECT_EQ((std::vector<std::shared_ptr<CNamed>>{a, b}), registry.getAllObjects());
    EXPECT_TRUE(registry.exists("a"));
    // A missing name gives nullptr from getVal, whereas get on the other registries throws.
    EXPECT_EQ(nullptr, registry.getVal("c"));
    EXPECT_EQ(2u, registry.count());
    CNamed stranger("x");
    // containsObject compares stored pointers, so an unregistered object and nullptr are both
    // reported absent.
    EXPECT_TRUE(registry.containsObject(a.get()));
    EXPECT_FALSE(registry.containsObject(&stranger));
    EXPECT_FALSE(registry.containsObject(nullptr));
    registry.clear();
    EXPECT_TRUE(registry.isEmpty());
    // After clear the registry holds no reference, leaving the local pointer as the only owner.
    EXPECT_EQ(1, a.use_count());
}

TEST(ObjectRegistry, TracesConstructionAndDestruction)
{
    LogCapture capture({"CtorDtorLogger"});
    std::ostringstream address;
    {
        CObjectRegistryBase<CNamed> registry;
        // The registry logs one CTOR and one DTOR line carrying its own address, printed here as a
        // const void* so the texts match.
        address << static_cast<const void*>(&registry);
    }
    EXPECT_EQ((std::vector<std::string>{"CTOR CObjectRegistryBase " + address.str(),
                                        "DTOR CObjectRegistryBase " + address.str()}),
              capture.texts("CtorDtorLogger"));
}

TEST(Registries, MissingNames)
{
    LogCapture capture({"ExceptionLogger"}, log4cplus::ERROR_LOG_LEVEL);
    CNamedObjectRegistry named;
    CDeviceRegistryBase<CNamed> devices;
    CFactoryRegistry<CTestFactory> factories;

    const std::string namedMessage = "Named object X does not exist in registry";
    try {
        named.get("X");
        FAIL();
    } catch (const CConfigurationException& e) {
        EXPECT_EQ(namedMessage, e.what());
    }
    // The named-object registry logs the exception at ERROR as well as throwing it.
    EXPECT_TRUE(capture.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 "Exception CConfigurationException thrown: " + namedMessage));
    capture.clear();

    try {
        devices.get("X");
        FAIL();
    } catch (const CConfigurationException& e) {
        EXPECT_EQ(std::string("Device X does not exist in registry"), e.what());
    }
    try {
        factories.get("X");
        FAIL();
    } catch (const CConfigurationException& e) {
        EXPECT_EQ(std::string("Factory X does not exist in factory registry"), e.what());
    }
    // The device and factory registries throw with their own messages but write no ExceptionLogger
    // record.
    EXPECT_TRUE(capture.records().empty());
}

TEST(Registries, RegisterUnderTheObjectsOwnName)
{
    CNamedObjectRegistry named;
    auto p = std::make_shared<CNamed>("P");
    // Both the named registry and the device registry file an object under its getName, so no name
    // is passed.
    EXPECT_TRUE(named.put(p));
    EXPECT_EQ(p, named.get("P"));
    CDeviceRegistryBase<CNamed> devices;
    EXPECT_TRUE(devices.putDevice(p));
    // A second object under an existing name is refused and the registered one stays; a null
    // device throws CNullPointerException.
    EXPECT_FALSE(devices.putDevice(std::make_shared<CNamed>("P")));
    EXPECT_EQ(p, devices.get("P"));
    EXPECT_THROW(devices.putDevice(nullptr), CNullPointerException);
}

// --- name servers -----------------------------------------------------------

namespace {

class IThing;
typedef CNameServer<IThing*> tThingNameServer;

// Each IThing registers itself on the static NameServer under the name given to its constructor,
// and the lifecycle test shows the name disappears when the object is destroyed. The server is
// shared by every test here that builds an IThing, so one test's names stay visible to others
// while its objects live.
class IThing : public CNameServerRegistrator<IThing*> {
public:
    static tThingNameServer NameServer;
    explicit IThing(const std::string& Name)
        : CNameServerRegistrator<IThing*>(NameServer, Name, this)
    {
    }
};
tThingNameServer IThing::NameServer;

// Formats an address in hex without a prefix, matching the text the name server puts into its
// registration log line.
std::string hexAddress(const void* p)
{
    std::ostringstream s;
    s << std::hex << reinterpret_cast<std::uintptr_t>(p);
    return s.str();
}

} // namespace

TEST(NameServer, RegistrationLifecycle)
{
    LogCapture capture({"CfgLogger"});
    auto& ns = IThing::NameServer;
    {
        IThing n("N");
        EXPECT_EQ(&n, ns.getObject("N"));
        EXPECT_TRUE(capture.contains("CfgLogger", log4cplus::INFO_LOG_LEVEL,
                                     "Named object N registered on name server " +
                                         hexAddress(&ns)));
        // Constructing a second IThing with the same name throws from the registrator, and the
        // first registration stays untouched.
        try {
            IThing second("N");
            FAIL() << "duplicate name accepted";
        } catch (const CConfigurationException& e) {
            EXPECT_EQ(std::string("Object N is already registered on this name server"), e.what());
        }
        EXPECT_EQ(&n, ns.getObject("N"));
        EXPECT_EQ("N", ns.getName(&n));
        EXPECT_EQ(1u, ns.size());
    }
    // Leaving the scope destroyed n, which removed its name and left the server empty.
    EXPECT_FALSE(ns.isNameRegistered("N"));
    EXPECT_TRUE(ns.isEmpty());
    std::ostringstream address;
    address << static_cast<const void*>(&ns);
    try {
        ns.getObject("N");
        FAIL();
    } catch (const CConfigurationException& e) {
        // The not-registered message ends with the server's address printed as a void pointer,
        // unlike the hex form in the log line.
        EXPECT_EQ("Object N is not registered on this name server " + address.str(),
                  std::string(e.what()));
    }
    IThing again("N");
    EXPECT_EQ(&again, ns.getObject("N"));
}

TEST(NameServer, QueriesAndIndexBounds)
{
    CNameServer<int*> ns;
    int a = 0, b = 0, c = 0;
    ns.registerObject(&b, "b");
    ns.registerObject(&a, "a");
    ns.registerObject(&c, "c");
    // getObjectAt indexes in name order, so index 0 is a although b was registered first.
    EXPECT_EQ(&a, ns.getObjectAt(0));
    EXPECT_EQ(&c, ns.getObjectAt(2));
    // The index is signed, and both -1 and the size throw std::out_of_range.
    EXPECT_THROW(ns.getObjectAt(static_cast<std::ptrdiff_t>(ns.size())), std::out_of_range);
    EXPECT_THROW(ns.getObjectAt(-1), std::out_of_range);
    EXPECT_EQ(&b, ns.getObjectOrDefault("b", nullptr));
    EXPECT_EQ(nullptr, ns.getObjectOrDefault("x", nullptr));
    EXPECT_TRUE(ns.isObjectRegistered(&a));
    // getName of an unregistered pointer, here nullptr, returns an empty string instead of
    // throwing.
    EXPECT_EQ("", ns.getName(nullptr));
    std::vector<std::string> names;
    for (auto it = ns.namesBegin(); it != ns.namesEnd(); ++it)
        names.push_back(it->first);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), names);
    // The value range holds one entry per object, paired with its recorded name.
    EXPECT_EQ(3, std::distance(ns.valuesBegin(), ns.valuesEnd()));
    EXPECT_EQ(3u, ns.registeredObjects().size());
    ns.unregisterObject(&b);
    // Unregistering an object twice is allowed, and the second call changes nothing.
    ns.unregisterObject(&b);
    EXPECT_FALSE(ns.isNameRegistered("b"));
    EXPECT_FALSE(ns.isObjectRegistered(&b));
    // With b gone only two names remain, so index 2 is now out of range.
    EXPECT_THROW(ns.getObjectAt(2), std::out_of_range);
}

TEST(NameServer, ObjectUnderTwoNamesLeavesCompletely)
{
    CNameServer<int*> ns;
    int a = 0;
    ns.registerObject(&a, "first");
    ns.registerObject(&a, "second");
    // An object under two names records the first name it got.
    EXPECT_EQ("first", ns.getName(&a));
    EXPECT_EQ(&a, ns.getObject("second"));

    ns.unregisterName("first");
    // Removing the recorded name moves the record to the remaining name, and the object stays
    // registered.
    EXPECT_EQ("second", ns.getName(&a));
    EXPECT_TRUE(ns.isObjectRegistered(&a));
    ns.registerObject(&a, "first");

    // unregisterObject removes every name the object holds, so the value range is empty too.
    ns.unregisterObject(&a);
    EXPECT_TRUE(ns.isEmpty());
    EXPECT_FALSE(ns.isObjectRegistered(&a));
    EXPECT_EQ(0, std::distance(ns.valuesBegin(), ns.valuesEnd()));
}

TEST(NameServer, RemoveFromNameServerIsIdempotent)
{
    auto& ns = IThing::NameServer;
    IThing t("T");
    // After removal the name is free, so another IThing can take it below.
    t.removeFromNameServer();
    EXPECT_FALSE(ns.isNameRegistered("T"));
    IThing other("T");
    // A second removal through t leaves the name now held by other untouched.
    t.removeFromNameServer();
    EXPECT_EQ(&other, ns.getObject("T"));
}

// Random registrations and removals of objects holding several names each,
// checked after every step against a plain model: name -> object, and the
// recorded name (the first one, replaced by the remaining name that comes
// first in name order when it goes).
TEST(NameServer, RandomRemovalsMatchAPlainModel)
{
    CNameServer<int*> ns;
    std::vector<int> Objects(40);
    std::map<std::string, int*> ModelNames;
    std::map<int*, std::string> ModelRecorded;
    // The fixed seed makes every run take the same 4000 steps, so a failure can be replayed from
    // its step number.
    std::mt19937 Random(12345);
    auto namesOf = [&](int* Object) {
        std::vector<std::string> Names;
        for (const auto& Entry : ModelNames)
            if (Entry.second == Object)
                Names.push_back(Entry.first);
        return Names;
    };
    for (int Step = 0; Step < 4000; ++Step) {
        // Forty objects and 120 names make duplicate names, objects with several names and
        // removals of unknown names all common.
        int* Object = &Objects[Random() % Objects.size()];
        const std::string Name = "n" + std::to_string(Random() % 120);
        // Cases 0 and 1 both register, so registration is twice as likely as each kind of removal,
        // which keeps the server populated.
        switch (Random() % 4) {
        case 0:
        case 1:
            if (ModelNames.count(Name) != 0) {
                EXPECT_THROW(ns.registerObject(Object, Name), CConfigurationException);
                break;
            }
            ns.registerObject(Object, Name);
            ModelNames[Name] = Object;
            // emplace leaves an existing recorded name in place, matching the rule that an
            // object's first name is the recorded one.
            ModelRecorded.emplace(Object, Name);
            break;
        case 2: {
            // The server call runs even for an unknown name, checking that removing it changes
            // nothing.
            ns.unregisterName(Name);
            const auto It = ModelNames.find(Name);
            if (It == ModelNames.end())
                break;
            int* Owner = It->second;
            ModelNames.erase(It);
            if (ModelRecorded[Owner] == Name) {
                // namesOf walks the name map in order, so front() is the smallest remaining name,
                // the replacement the model expects.
                const std::vector<std::string> Left = namesOf(Owner);
                if (Left.empty())
                    ModelRecorded.erase(Owner);
                else
                    ModelRecorded[Owner] = Left.front();
            }
            break;
        }
        default:
            ns.unregisterObject(Object);
            for (const std::string& Held : namesOf(Object))
                ModelNames.erase(Held);
            ModelRecorded.erase(Object);
            break;
        }
        // registeredObjects is compared as the whole name-to-object map and the value range as the
        // object-to-recorded-name map; ASSERT stops at the first mismatching step.
        ASSERT_EQ(ModelNames, ns.registeredObjects()) << "step " << Step;
        const std::map<int*, std::string> Recorded(ns.valuesBegin(), ns.valuesEnd());
        ASSERT_EQ(ModelRecorded, Recorded) << "step " << Step;
    }
}
