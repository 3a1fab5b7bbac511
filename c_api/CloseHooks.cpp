/*
 * Keeps a process-wide list of close hooks behind one mutex: registering ignores null and
 * duplicates, unregistering removes the pointer wherever it is, and runCloseHooks copies the list
 * under the lock and calls the hooks with the lock released, so a hook may register or unregister
 * without deadlocking, with effect from the next run.
 */
#include <c_api/CloseHooks.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

namespace Vxl {
namespace CApi {

namespace {

struct HookList {
    std::mutex Mutex;
    std::vector<CloseHook> Hooks;
};

HookList& hookList()
{
    static HookList* list = new HookList(); // never destroyed: hooks unregister at any time
    return *list;
}

} // namespace

void registerCloseHook(CloseHook Hook)
{
    if (Hook == nullptr) {
        return;
    }
    HookList& list = hookList();
    std::lock_guard<std::mutex> lock(list.Mutex);
    if (std::find(list.Hooks.begin(), list.Hooks.end(), Hook) == list.Hooks.end()) {
        list.Hooks.push_back(Hook);
    }
}

void unregisterCloseHook(CloseHook Hook)
{
    HookList& list = hookList();
    std::lock_guard<std::mutex> lock(list.Mutex);
    list.Hooks.erase(std::remove(list.Hooks.begin(), list.Hooks.end(), Hook), list.Hooks.end());
}

void runCloseHooks() noexcept
{
    std::vector<CloseHook> hooks;
    try {
        HookList& list = hookList();
        std::lock_guard<std::mutex> lock(list.Mutex);
        hooks = list.Hooks;
    } catch (...) {
        return;
    }
    for (CloseHook hook : hooks) {
        try {
            hook();
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("CApiLogger"), "Close hook failed: " << e.what());
        } catch (...) {
            LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("CApiLogger"), "Close hook failed: unknown exception");
        }
    }
}

} // namespace CApi
} // namespace Vxl
