/*
 * Registers a string option whose callback throws CLI11's ValidationError, worded "bad option NAME
 * VALUE", whenever `take` refuses the value, so the parse fails with that text.
 */
#include "common/options.h"

namespace gripperd::console {

CLI::Option* addCheckedOption(CLI::App& app, const std::string& name,
                              std::function<bool(const std::string& value)> take) {
    return app.add_option_function<std::string>(name, [name, take = std::move(take)](const std::string& value) {
        if (!take(value)) throw CLI::ValidationError("bad option " + name + " " + value);
    });
}

}  // namespace gripperd::console
