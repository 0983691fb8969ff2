#pragma once
// Last register bytes read from one device. Each byte string is replaced whole
// under a short lock, so a reader always gets one complete earlier read, never a
// mixture of two.
#include <mutex>
#include <string>

namespace krelioTypes {

class HubRegistersLastDataStruct {
public:
    std::string InputRegisterData() const {
        std::lock_guard lock(mu_);
        return input_;
    }
    std::string OutputRegisterData() const {
        std::lock_guard lock(mu_);
        return output_;
    }
    void setInputRegisterData(std::string bytes) {
        std::lock_guard lock(mu_);
        input_.swap(bytes);
    }
    void setOutputRegisterData(std::string bytes) {
        std::lock_guard lock(mu_);
        output_.swap(bytes);
    }

private:
    mutable std::mutex mu_;
    std::string input_;
    std::string output_;
};

}  // namespace krelioTypes
