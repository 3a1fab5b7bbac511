#pragma once
// Beckhoff BK51xx CANopen bus coupler: a CiA 401 node whose emergency
// messages are decoded into full text (error bit fields, trigger, terminal).
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>

#include <string>

namespace Kelvo {

class CBeckhoffBK51xx : public CDS401GenericIoDevice {
public:
    explicit CBeckhoffBK51xx(CRemoteDevice* pCANopenNode);
    // Leaves the node's list first: nothing is routed to a half-destroyed module.
    ~CBeckhoffBK51xx() override;

    std::string getEmcyErrMsgEx(const CEmcyMsg& rEmcyMsg) override;
};

} // namespace Kelvo
