// Test stand-ins of the statistics collector and the NAT type detector, which
// are not built yet: they count the calls the session processor makes.
#include "client_core/session/xmpp/test_standins.h"

#include "client_core/session/xmpp/neighbours.h"

namespace zindrok {

stats_collector* stats_collector::get_instance() {
    static stats_collector collector;
    return &collector;
}
void stats_collector::start() { ++xmpp_test::StandIns::statsStarts; }
void stats_collector::close() {}
void stats_collector::set_device(const std::string&) {}
void stats_collector::set_uid(const std::string&) {}
void stats_collector::set_name(const std::string&) {}
void stats_collector::set_phone_number(const std::string&) {}
void stats_collector::set_email(const std::string&) {}
void stats_collector::log_time(const std::string&, const std::string&) {}
void stats_collector::log_to_server(int32_t, const std::string&, const std::string&) {
    ++xmpp_test::StandIns::logouts;
}

}  // namespace zindrok

namespace zindrok::network {

std::shared_ptr<nat_type_detector> nat_type_detector::get_instance() {
    static auto detector = std::make_shared<nat_type_detector>();
    return detector;
}
void nat_type_detector::reset() { ++xmpp_test::StandIns::natResets; }
void nat_type_detector::async_symm_detect(const std::function<void()>&) {}

}  // namespace zindrok::network
