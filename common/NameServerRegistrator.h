#pragma once
// Base of interfaces that have a name server: registers the object on
// construction and removes it on destruction.
#include <common/NameServer.h>

#include <string>

namespace Vxl {

template <class T, class NS = CNameServer<T>>
class CNameServerRegistrator : public INameServedObject {
public:
    CNameServerRegistrator() : m_NameServer(nullptr), m_NameServedObject() {}

    // Throws when Name is taken, so an object whose name is taken is not created.
    CNameServerRegistrator(NS& NameServer, const std::string& Name, T Object)
        : m_NameServer(&NameServer), m_NameServedObject(Object)
    {
        NameServer.registerObject(Object, Name);
    }

    CNameServerRegistrator(const CNameServerRegistrator&) = delete;
    CNameServerRegistrator& operator=(const CNameServerRegistrator&) = delete;

    void removeFromNameServer() override
    {
        if (m_NameServer) {
            m_NameServer->unregisterObject(m_NameServedObject);
        }
    }

    ~CNameServerRegistrator() override { removeFromNameServer(); }

protected:
    NS* m_NameServer;
    T m_NameServedObject;
};

} // namespace Vxl
