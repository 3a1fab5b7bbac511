#pragma once
// Holds a process-data image's lock for a scope; no image, no lock.
#include <opalio/pdo/ProcessDataImage.h>

namespace Kelvo {

class CKsVarioImageLock {
public:
    explicit CKsVarioImageLock(const CProcessDataImage* pImage) : m_pImage(pImage)
    {
        if (m_pImage != nullptr)
            m_pImage->beginProcessDataAccess();
    }
    ~CKsVarioImageLock()
    {
        if (m_pImage != nullptr)
            m_pImage->endProcessDataAccess();
    }
    CKsVarioImageLock(const CKsVarioImageLock&) = delete;
    CKsVarioImageLock& operator=(const CKsVarioImageLock&) = delete;

private:
    const CProcessDataImage* m_pImage;
};

} // namespace Kelvo
