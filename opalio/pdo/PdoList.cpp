/*
 * Finds the PDOs of a list that carry a given object, and sends pending remote Rx PDOs through a
 * transmit list. The transmit list holds pointers it does not own. Its transmit() runs rounds:
 * drop the PDOs with nothing left to send, recompute the priorities, sort ascending, then send the
 * last one, which has the highest priority.
 */
#include "PdoList.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/pdo/RemotePDO.h>

#include <algorithm>

namespace Kelvo {

tPdoRefList CPdoList::findPdosWithObjectMapped(const CObjDicIndex& Index) const
{
    tPdoRefList Found;
    for (IPDO* pPdo : m_Items) {
        if (pPdo != nullptr && pPdo->isMapped(Index))
            Found.push_back(pPdo);
    }
    return Found;
}

CPdoTransmitList::CPdoTransmitList(const CPdoList* pPdoList)
{
    if (pPdoList == nullptr)
        return;
    // A null entry, or one that is not a remote Rx PDO, gives a null cast and is skipped. The
    // counter is 16-bit because size() can reach 256.
    for (uint16_t i = 0; i < pPdoList->size(); ++i) {
        IRemoteRxPDO* pRx = dynamic_cast<IRemoteRxPDO*>((*pPdoList)[static_cast<uint8_t>(i)]);
        if (pRx != nullptr && pRx->needsTransmission())
            addPdo(pRx);
    }
}

CPdoTransmitList::~CPdoTransmitList() = default;

bool CPdoTransmitList::addPdo(IRemoteRxPDO* pPdo)
{
    pPdo->updatePriority();
    m_SortedPdoList.push_back(pPdo);
    return true;
}

void CPdoTransmitList::updateList()
{
    for (auto It = m_SortedPdoList.begin(); It != m_SortedPdoList.end();) {
        if (!(*It)->needsTransmission()) {
            It = m_SortedPdoList.erase(It);
            continue;
        }
        (*It)->updatePriority();
        ++It;
    }
}

bool CPdoTransmitList::lessPriority(const IRemoteRxPDO* a, const IRemoteRxPDO* b)
{
    return a->priority() < b->priority();
}

void CPdoTransmitList::sort()
{
    std::sort(m_SortedPdoList.begin(), m_SortedPdoList.end(), lessPriority);
}

IRemoteRxPDO* CPdoTransmitList::popPdoWithHighestPriority()
{
    if (m_SortedPdoList.empty())
        return nullptr;
    IRemoteRxPDO* pPdo = m_SortedPdoList.back();
    m_SortedPdoList.pop_back();
    return pPdo;
}

TErrCode CPdoTransmitList::transmit()
{
    // Each round removes the PDO it pops, and nothing is added here, so the loop ends after at
    // most as many sends as the list started with. A failed send stops the loop and leaves the
    // rest unsent.
    for (;;) {
        updateList();
        if (m_SortedPdoList.empty())
            return 0;
        sort();
        IRemoteRxPDO* pPdo = popPdoWithHighestPriority();
        const TErrCode Result = pPdo->transmit();
        if (Result < 0)
            return logIfError(Result);
    }
}

} // namespace Kelvo
