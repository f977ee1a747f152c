#include "client_core/common/util/mail_validator.h"

#include <boost/regex.hpp>
#include <memory>
#include <mutex>

#include "client_base/log/vemba_log.h"

namespace zindrok::mail_validator {

namespace {

// Two backticks, one in each of the first two character classes.
constexpr const char kExpression[] =
    "^[-a-z0-9!#$%&'*+/=?^_`{|}~]+(\\.[-a-z0-9!#$%&'*+/=?^_`{|}~]+)*"
    "@[a-z0-9-]+(\\.[a-z0-9-]+)*(\\.[a-z]{2,})$";

std::mutex g_lock;
std::shared_ptr<const boost::regex> g_expression;  // guarded by g_lock

std::shared_ptr<const boost::regex> build() {
    try {
        return std::make_shared<const boost::regex>(kExpression,
                                                    boost::regex::perl | boost::regex::icase);
    } catch (const std::exception& e) {
        ZK_LOG_ERROR(util, "mail_validator: expression not built: %s", e.what());
        return nullptr;
    }
}

std::shared_ptr<const boost::regex> expression() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_expression) g_expression = build();
    return g_expression;
}

}  // namespace

void init() { expression(); }

void uninit() {
    std::shared_ptr<const boost::regex> old;
    std::lock_guard<std::mutex> guard(g_lock);
    old.swap(g_expression);
}

bool is_valid_email(const char* address) {
    if (address == nullptr) return false;
    auto re = expression();
    if (!re) return false;
    try {
        return boost::regex_match(address, *re);
    } catch (const std::exception& e) {
        // Boost.Regex gives up on pathological backtracking with an
        // exception; such an address is not valid.
        ZK_LOG_WARN(util, "mail_validator: match abandoned: %s", e.what());
        return false;
    }
}

}  // namespace zindrok::mail_validator
