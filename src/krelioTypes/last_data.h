#pragma once
// Last register bytes read from one device. Each byte string is replaced whole
// under a short lock, so a reader always gets one complete earlier read, never a
// mixture of two.
#include <string>

#include "util/mutex_lock.h"
#include "util/thread_annotations.h"

namespace krelioTypes {

class HubRegistersLastDataStruct {
public:
    std::string InputRegisterData() const {
        const gripperd::MutexLock lock(mu_);
        return input_;
    }
    std::string OutputRegisterData() const {
        const gripperd::MutexLock lock(mu_);
        return output_;
    }
    void setInputRegisterData(std::string bytes) {
        const gripperd::MutexLock lock(mu_);
        input_.swap(bytes);
    }
    void setOutputRegisterData(std::string bytes) {
        const gripperd::MutexLock lock(mu_);
        output_.swap(bytes);
    }

private:
    mutable gripperd::Mutex mu_;
    std::string input_ GUARDED_BY(mu_);
    std::string output_ GUARDED_BY(mu_);
};

}  // namespace krelioTypes
