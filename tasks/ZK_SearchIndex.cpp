#include "tasks/ZK_SearchIndex.h"

#include <utility>

#include "base/ZK_LockGuard.h"

std::shared_ptr<const ZK_SearchNames> ZK_SearchIndex::current() const {
    ZK_LockGuard guard(lock);
    return names;
}

void ZK_SearchIndex::replace(std::shared_ptr<const ZK_SearchNames> fresh) {
    std::shared_ptr<const ZK_SearchNames> previous;
    {
        ZK_LockGuard guard(lock);
        previous = std::exchange(names, std::move(fresh));
    }
    // `previous` goes here, outside the lock: freeing a large build takes a while.
}
